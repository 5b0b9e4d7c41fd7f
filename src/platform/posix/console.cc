#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/posix/posix_platform.h"
#include "platform/posix/stop_requests.h"

namespace tarn {
namespace {

// Writes to standard output; colours and the title become terminal escape
// sequences, and only when standard output is a terminal and NO_COLOR is unset.
class PosixConsole : public Console {
 public:
  PosixConsole() {
    const char* no_color = std::getenv("NO_COLOR");
    escapes_ = ::isatty(STDOUT_FILENO) && !(no_color && *no_color);
  }

  void write(const std::string& text) override { std::cout << text; }
  void end_line() override { std::cout << std::endl; }

  void set_attribute(int attribute) override {
    if (!escapes_) return;
    std::cout << escape_for(attribute) << std::flush;
  }

  void set_title(const std::string& title) override {
    if (!escapes_) return;
    std::string clean;
    for (char c : title) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    }
    std::cout << "\033]0;" << clean << "\007" << std::flush;
  }

  // Lines are read straight from the descriptor with a buffer of our own, so
  // that a stop request can be watched beside standard input without a line
  // hiding in a stream buffer. A stop request reads as the end of input.
  bool read_line(std::string* line) override {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        *line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return true;
      }
      if (at_end_ || !wait_for_input()) break;
      char buffer[4096];
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        at_end_ = true;
      } else {
        pending_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    if (pending_.empty() || stop_requested()) return false;
    *line = pending_;  // a last line without its line end
    pending_.clear();
    return true;
  }

 private:
  static const char* escape_for(int attribute) {
    switch (attribute) {
      case kColourBad: return "\033[1;31m";
      case kColourGood: return "\033[1;32m";
      case kColourQuestion: return "\033[1;33m";
      default: return "\033[0m";  // normal text keeps the terminal's own colours
    }
  }

  static bool stop_requested() {
    const int stop_fd = stop_request_fd();
    if (stop_fd < 0) return false;
    pollfd fd{stop_fd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0;
  }

  // True when standard input can be read; false on a stop request.
  static bool wait_for_input() {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_request_fd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
      const int ready = ::poll(fds, count, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return true;  // let read() report the problem
      if (count == 2 && fds[1].revents != 0) return false;
      return true;
    }
  }

  bool escapes_ = false;
  bool at_end_ = false;
  std::string pending_;
};

}  // namespace

std::unique_ptr<Console> make_posix_console() { return std::make_unique<PosixConsole>(); }

}  // namespace tarn
