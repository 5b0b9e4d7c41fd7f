/*
 * POSIX version of LoopbackSocket over BSD sockets. The descriptor lives in the atomic handle_,
 * and each call loads it afresh, so interrupt() from another thread can shut down the very
 * descriptor a blocked accept() or recv() waits on. close() and both moves exchange kNone into the
 * field before acting, so only one holder ever closes a given descriptor.
 */
#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn_test {

LoopbackSocket LoopbackSocket::listen(int* port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener < 0) return LoopbackSocket();
  // Wrapping the descriptor at once lets every failing return below close it through the
  // destructor.
  LoopbackSocket socket(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from the zeroing above, so the kernel picks a free port, which getsockname()
  // then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return LoopbackSocket();
  }
  *port = ntohs(address.sin_port);
  return socket;
}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  // The old descriptor is closed first, or it would leak when overwritten.
  close();
  handle_ = other.handle_.exchange(kNone);
  return *this;
}

LoopbackSocket LoopbackSocket::accept() {
  const int connection = ::accept(static_cast<int>(handle_.load()), nullptr, nullptr);
  return connection < 0 ? LoopbackSocket() : LoopbackSocket(connection);
}

long LoopbackSocket::receive(char* buffer, std::size_t size) {
  return static_cast<long>(::recv(static_cast<int>(handle_.load()), buffer, size, 0));
}

bool LoopbackSocket::send_all(const std::string& bytes) {
  // One send() only: a short write counts as failure. MSG_NOSIGNAL turns a peer that has closed
  // into an error return instead of SIGPIPE.
  return ::send(static_cast<int>(handle_.load()), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// shutdown() wakes a blocked accept or recv; the descriptor stays valid
// until close().
void LoopbackSocket::interrupt() { ::shutdown(static_cast<int>(handle_.load()), SHUT_RDWR); }

void LoopbackSocket::close() {
  const std::intptr_t handle = handle_.exchange(kNone);
  if (handle != kNone) ::close(static_cast<int>(handle));
}

}  // namespace tarn_test
