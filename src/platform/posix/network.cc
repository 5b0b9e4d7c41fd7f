/*
 * Probes, binds and lists IPv4 TCP endpoints and reports the host's name. SocketFd and
 * InterfaceList release their socket or getifaddrs list when they go out of scope, so every early
 * return frees them. probe_tcp and try_listen both build the target with ipv4_target, then
 * connect, or bind and listen, on a socket that is closed again on return. try_listen maps the
 * failing errno to a ListenBlock.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

// A socket descriptor closed when it goes.
class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The list that getifaddrs made, freed when it goes.
class InterfaceList {
 public:
  InterfaceList() {
    if (::getifaddrs(&head_) != 0) head_ = nullptr;
  }
  ~InterfaceList() {
    if (head_) ::freeifaddrs(head_);
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  const ifaddrs* head() const { return head_; }

 private:
  ifaddrs* head_ = nullptr;
};

sockaddr_in ipv4_target(const std::string& address, int port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Only the low 16 bits of the port are kept: 65537 becomes 1.
  target.sin_port = htons(static_cast<uint16_t>(port & 0xffff));
  target.sin_addr.s_addr = ::inet_addr(address.c_str());
  return target;
}

}  // namespace

bool PosixPlatform::probe_tcp(const std::string& address, int port) {
  const sockaddr_in target = ipv4_target(address, port);
  const SocketFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() < 0) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

Status PosixPlatform::ipv4_addresses(std::vector<std::string>* addresses) {
  addresses->clear();
  // errno is cleared first, so a null list with errno still 0 (as when no interface exists) gives
  // an empty result, not an error.
  errno = 0;
  const InterfaceList interfaces;
  if (!interfaces.head() && errno != 0) {
    return Status::io_error(std::string("getifaddrs: ") + ::strerror(errno));
  }
  for (const ifaddrs* entry = interfaces.head(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (!(entry->ifa_flags & IFF_UP)) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    // An address found on several entries is kept once, in first-seen order.
    if (std::find(addresses->begin(), addresses->end(), text) == addresses->end()) {
      addresses->push_back(text);
    }
  }
  return Status::ok();
}

ListenBlock PosixPlatform::try_listen(const std::string& address, int port) {
  const sockaddr_in target = ipv4_target(address, port);
  const SocketFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  if (fd.get() < 0) return ListenBlock::kOther;
  // The HTTP library sets this too: without it a port that a stopped server
  // left in TIME_WAIT would read as busy here and free to the library.
  const int reuse = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 ||
      ::listen(fd.get(), 1) != 0) {
    // errno still holds bind's or listen's code here, because the socket is only closed when the
    // function returns.
    switch (errno) {
      case EADDRINUSE: return ListenBlock::kPortInUse;
      case EADDRNOTAVAIL: return ListenBlock::kAddressNotLocal;
      case EACCES:
      case EPERM: return ListenBlock::kNotPermitted;
      default: return ListenBlock::kOther;
    }
  }
  // The port is freed again on return, so kNone only means that it could be bound just now.
  return ListenBlock::kNone;
}

std::string PosixPlatform::host_name() {
  char name[256] = {};
  // One byte is held back so the name stays null-terminated even if gethostname truncates it
  // without one.
  if (::gethostname(name, sizeof name - 1) != 0) return std::string();
  return name;
}

}  // namespace tarn
