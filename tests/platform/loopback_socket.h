// LoopbackSocket: a TCP socket on 127.0.0.1 for the platform tests' scripted
// peers, with the same calls on both systems (each has its own .cc). It is
// closed when it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn_test {

class LoopbackSocket {
 public:
  // Listens on a free loopback port, stored in `port`; invalid on failure.
  static LoopbackSocket listen(int* port);

  LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(other.handle_.exchange(kNone)) {}
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  ~LoopbackSocket() { close(); }

  bool valid() const { return handle_ != kNone; }
  // The next connection; invalid once interrupt() was called.
  LoopbackSocket accept();
  // Bytes read into `buffer`; 0 at the peer's end, negative on failure.
  long receive(char* buffer, std::size_t size);
  bool send_all(const std::string& bytes);
  // Ends a pending accept() or receive() from another thread.
  void interrupt();

 private:
  static constexpr std::intptr_t kNone = -1;
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::atomic<std::intptr_t> handle_{kNone};
};

}  // namespace tarn_test
