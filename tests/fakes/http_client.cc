/*
 * Gives tests a blocking IPv4 TCP client that only talks to 127.0.0.1. http_outcome opens the
 * socket, optionally binds it to a chosen loopback source address, connects, sends the whole
 * request and reads until the server closes or a receive times out. http_exchange and
 * http_exchange_from keep only the reply bytes, and http_body cuts a reply at its first blank
 * line.
 */
#include "fakes/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

std::string http_exchange(int port, const std::string& raw_request, int timeout_seconds) {
  return http_outcome(port, raw_request, timeout_seconds).reply;
}

HttpOutcome http_outcome(int port, const std::string& raw_request, int timeout_seconds,
                         const std::string& source_ip) {
  HttpOutcome outcome;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The braces set reply to a marker text and closed to false, so a setup failure reads as a reply
  // the server never closed.
  if (fd < 0) return {"<socket failed>", false};
  timeval tv{};
  // Only whole seconds are set, and the limit bounds each send and each recv call on its own, not
  // the exchange as a whole.
  tv.tv_sec = timeout_seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (!source_ip.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // inet_pton returns 1 only for a valid dotted address; on either failure the socket is closed
    // before returning.
    if (::inet_pton(AF_INET, source_ip.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return {"<bind failed>", false};
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {"<connect failed>", false};
  }
  std::size_t sent = 0;
  while (sent < raw_request.size()) {
    const ssize_t n = ::send(fd, raw_request.data() + sent, raw_request.size() - sent, MSG_NOSIGNAL);
    // A short send continues from the unsent offset; an error stops sending, but whatever the
    // server wrote is still read.
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      outcome.reply.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // recv gives 0 on an orderly close; a receive timeout fails with EAGAIN or EWOULDBLOCK, which
    // leaves closed false.
    outcome.closed = n == 0 || errno == ECONNRESET;  // else the patience ran out
    break;
  }
  ::close(fd);
  return outcome;
}

std::string http_body(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  // Example: "HTTP/1.0 200 OK\r\n\r\nOK" gives "OK", and a reply without the blank line gives "".
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

std::string http_exchange_from(const std::string& source_ip, int port,
                               const std::string& raw_request, int timeout_seconds) {
  return http_outcome(port, raw_request, timeout_seconds, source_ip).reply;
}
