#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "platform/posix/posix_platform.h"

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

  bool read_line(std::string* line) override {
    if (!std::getline(std::cin, *line)) return false;
    if (!line->empty() && line->back() == '\r') line->pop_back();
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

  bool escapes_ = false;
};

}  // namespace

std::unique_ptr<Console> make_posix_console() { return std::make_unique<PosixConsole>(); }

}  // namespace tarn
