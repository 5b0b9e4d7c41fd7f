// ScriptedPeer: an HTTP server of one connection for the HTTP client's
// tests. It accepts one connection on a free loopback port, reads one
// request, writes the reply parts in turn and then, with `hold`, keeps the
// connection open until the client closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/loopback_socket.h"

namespace tarn_test {

class ScriptedPeer {
 public:
  ScriptedPeer(std::vector<std::string> reply_parts, bool hold)
      : parts_(std::move(reply_parts)), hold_(hold), listener_(LoopbackSocket::listen(&port_)) {
    if (listener_.valid()) thread_ = std::thread([this] { serve(); });
  }
  // Also ends a held connection that the client has not closed.
  ~ScriptedPeer() {
    listener_.interrupt();  // ends a pending accept
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      connection_.interrupt();
    }
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits (bounded) until the whole request was read; the request's text.
  std::string request() {
    std::unique_lock<std::mutex> lock(mutex_);
    have_request_.wait_for(lock, std::chrono::seconds(10), [this] { return read_; });
    return request_;
  }

 private:
  void serve() {
    LoopbackSocket& connection = connection_;
    {
      LoopbackSocket accepted = listener_.accept();
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || !accepted.valid()) return;
      connection_ = std::move(accepted);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
      const std::size_t end = text.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t length_at = text.find("Content-Length: ");
        const std::size_t body =
            length_at == std::string::npos ? 0 : std::stoul(text.substr(length_at + 16));
        if (text.size() >= end + 4 + body) break;
      }
      const long got = connection.receive(buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      request_ = text;
      read_ = true;
    }
    have_request_.notify_all();
    for (const std::string& part : parts_) {
      if (!connection.send_all(part)) break;
    }
    while (hold_ && connection.receive(buffer, sizeof buffer) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = LoopbackSocket();
  }

  const std::vector<std::string> parts_;
  const bool hold_;
  int port_ = 0;
  LoopbackSocket listener_;
  std::mutex mutex_;
  bool stopping_ = false;
  LoopbackSocket connection_;
  std::thread thread_;
  std::condition_variable have_request_;
  bool read_ = false;
  std::string request_;
};

}  // namespace tarn_test
