// Loopback ports for tests that start the real HTTP server: a port that was
// free a moment ago, a listener that keeps a port busy, and a connection test.
#pragma once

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
