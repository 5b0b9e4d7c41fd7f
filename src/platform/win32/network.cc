#include <cstdint>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// One use of Windows Sockets 2.2: started when made, cleaned up when it goes.
class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) ::WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

  bool started() const { return started_; }

 private:
  bool started_ = false;
};

// A socket closed when it goes, before the session that made it possible.
class Socket {
 public:
  explicit Socket(SOCKET handle) : handle_(handle) {}
  ~Socket() {
    if (handle_ != INVALID_SOCKET) ::closesocket(handle_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SOCKET get() const { return handle_; }

 private:
  SOCKET handle_;
};

}  // namespace

bool Win32Platform::probe_tcp(const std::string& address, int port) {
  WinsockSession session;
  if (!session.started()) return false;

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = ::htons(static_cast<u_short>(port & 0xffff));
  // A text that is not a dotted IPv4 address gives INADDR_NONE, to which no
  // connection succeeds.
  target.sin_addr.s_addr = ::inet_addr(address.c_str());

  const Socket socket(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (socket.get() == INVALID_SOCKET) return false;
  // Blocking, with the system's own connection time-out.
  return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
}

}  // namespace tarn
