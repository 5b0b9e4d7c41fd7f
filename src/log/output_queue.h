// tarn::OutputQueue: stands between the threads that log and an output that
// can stall (a console nobody reads, a terminal paused with Ctrl+S, a console
// window in selection mode, a slow event log). Messages wait in a bounded
// queue that one writer thread empties; the logging thread never waits on the
// output. When the queue is full a message is dropped and counted, and once
// the output moves again the writer reports "N messages dropped".
//   OutputQueue queue([&](const std::string& text, const dlib::log_level& level) {
//     console.write_line(text);
//   });
//   queue.push("Token requested.", dlib::LINFO);  // returns at once
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <dlib/logger.h>

namespace tarn {

class OutputQueue {
 public:
  using Writer = std::function<void(const std::string& text, const dlib::log_level& level)>;

  // Messages that may wait at once: at most about 1 MB of text.
  static constexpr std::size_t kDefaultCapacity = 1000;
  // How long destruction waits for stalled output before leaving the writer behind.
  static constexpr std::chrono::milliseconds kDrainLimit{2000};

  explicit OutputQueue(Writer writer, std::size_t capacity = kDefaultCapacity);
  // Writes what is still queued; if the output stays stalled beyond
  // kDrainLimit the writer thread is left to finish on its own.
  ~OutputQueue();
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Queues one message; false when the queue was full and the message was dropped.
  bool push(const std::string& text, const dlib::log_level& level);
  // Waits until everything queued before the call is written, at most `limit`.
  // True when it was.
  bool flush(std::chrono::milliseconds limit = kDrainLimit);

 private:
  struct Shared;
  static void write_all(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
  std::thread writer_;
};

}  // namespace tarn
