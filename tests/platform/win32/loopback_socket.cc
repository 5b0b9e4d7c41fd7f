#include "platform/loopback_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tarn_test {
namespace {

// Each socket holds its own use of Winsock (WSAStartup counts them).
bool start_winsock() {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

}  // namespace

LoopbackSocket LoopbackSocket::listen(int* port) {
  if (!start_winsock()) return LoopbackSocket();
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) {
    ::WSACleanup();
    return LoopbackSocket();
  }
  LoopbackSocket socket(static_cast<std::intptr_t>(listener));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return LoopbackSocket();
  }
  *port = ntohs(address.sin_port);
  return socket;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  close();
  handle_ = other.handle_.exchange(kNone);
  return *this;
}

LoopbackSocket LoopbackSocket::accept() {
  const std::intptr_t listener = handle_.load();
  if (listener == kNone) return LoopbackSocket();
  const SOCKET connection = ::accept(as_socket(listener), nullptr, nullptr);
  if (connection == INVALID_SOCKET || !start_winsock()) return LoopbackSocket();
  return LoopbackSocket(static_cast<std::intptr_t>(connection));
}

long LoopbackSocket::receive(char* buffer, std::size_t size) {
  return ::recv(as_socket(handle_.load()), buffer, static_cast<int>(size), 0);
}

bool LoopbackSocket::send_all(const std::string& bytes) {
  return ::send(as_socket(handle_.load()), bytes.data(), static_cast<int>(bytes.size()), 0) ==
         static_cast<int>(bytes.size());
}

// Windows wakes a blocked accept only when the socket is closed; a blocked
// recv also wakes at shutdown.
void LoopbackSocket::interrupt() {
  ::shutdown(as_socket(handle_.load()), SD_BOTH);
  close();
}

void LoopbackSocket::close() {
  const std::intptr_t handle = handle_.exchange(kNone);
  if (handle == kNone) return;
  ::closesocket(as_socket(handle));
  ::WSACleanup();
}

}  // namespace tarn_test
