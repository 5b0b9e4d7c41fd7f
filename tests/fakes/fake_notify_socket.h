// FakeNotifySocket: systemd's end of the service notification protocol for
// tests: a datagram socket, named by a path or by "@name" (abstract), that
// collects what a service reports. POSIX only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tarn {

class FakeNotifySocket {
 public:
  explicit FakeNotifySocket(std::string name) : name_(std::move(name)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const bool abstract = !name_.empty() && name_[0] == '@';
    if (name_.empty() || name_.size() + 1 > sizeof address.sun_path) return;
    std::memcpy(address.sun_path, name_.data(), name_.size());
    if (abstract) address.sun_path[0] = '\0';
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() +
                                                  (abstract ? 0 : 1));
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    bound_path_ = fd_ >= 0 && !abstract;
  }
  ~FakeNotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    if (bound_path_) ::unlink(name_.c_str());
  }
  FakeNotifySocket(const FakeNotifySocket&) = delete;
  FakeNotifySocket& operator=(const FakeNotifySocket&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // The value to give NOTIFY_SOCKET.
  const std::string& name() const { return name_; }

  // The next datagram; false when none came within `timeout_ms`.
  bool receive(int timeout_ms, std::string* datagram) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, timeout_ms) != 1) return false;
    char buffer[4096];
    const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return false;
    datagram->assign(buffer, static_cast<std::size_t>(size));
    received.push_back(*datagram);
    return true;
  }

  // Receives until a datagram contains `text`; false when none did, each
  // wait for the next datagram bounded by `timeout_ms`.
  bool wait_for(const std::string& text, int timeout_ms) {
    std::string datagram;
    while (receive(timeout_ms, &datagram)) {
      if (datagram.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Every datagram received so far, in order.
  std::vector<std::string> received;

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_path_ = false;
};

}  // namespace tarn
