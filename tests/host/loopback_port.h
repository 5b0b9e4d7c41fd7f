// Loopback ports for tests that start the real HTTP server: a port that was
// free a moment ago, a listener that keeps a port busy, a port that nothing
// answers on, and a connection test. POSIX only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <dlib/server.h>
#include <dlib/sockets.h>

namespace testing_ports {

// A port on 127.0.0.1 that the system just handed out and nobody holds now;
// -1 when none could be had.
inline int free_loopback_port() {
  std::unique_ptr<dlib::listener> listener;
  // Bound on every address, so that the port is also free for a server that
  // listens on every address (an outgoing connection elsewhere may hold it
  // on another address).
  if (dlib::create_listener(listener, 0, "") != 0) return -1;
  return listener->get_listening_port();
}

// Holds a port on 127.0.0.1 for as long as it lives.
class BusyLoopbackPort {
 public:
  BusyLoopbackPort() {
    if (dlib::create_listener(listener_, 0, "127.0.0.1") != 0) listener_.reset();
  }
  int port() const { return listener_ ? listener_->get_listening_port() : -1; }

 private:
  std::unique_ptr<dlib::listener> listener_;
};

// A port that nothing answers on for as long as this lives: bound on every
// address without listening, so a connection to it is refused and no other
// program can take it meanwhile. For a test that stores a port which must
// not answer (a fixed number such as 8080 may be served by anything).
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  // -1 when no port could be had.
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = -1;
};

// True when something accepts a TCP connection on 127.0.0.1:port.
inline bool accepts_connections(int port) {
  std::unique_ptr<dlib::connection> connection;
  return dlib::create_connection(connection, static_cast<unsigned short>(port), "127.0.0.1") == 0;
}

// The port a server started on port 0 was given; dlib learns it on its
// accepting thread, so this waits for it (bounded). 0 when it never came.
inline int assigned_port(dlib::server& server) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int port = server.get_listening_port();
    if (port != 0) return port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace testing_ports
