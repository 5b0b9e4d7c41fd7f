// OutputQueue with an output the test holds still and releases: the logging
// side never waits, drops beyond the capacity are counted and reported once
// the output moves, and nothing queued is lost or reordered.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log/output_queue.h"

namespace tarn {
namespace {

// An output that blocks every write until the test opens it.
class HeldOutput {
 public:
  void write(const std::string& text) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
    lines_.push_back(text);
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until the writer is stuck inside a write.
  void wait_for_writer() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  std::vector<std::string> lines() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
  std::vector<std::string> lines_;
};

TEST(OutputQueueTest, StalledOutputDropsBeyondCapacityAndReportsTheCountWhenItMoves) {
  HeldOutput output;
  tarn::OutputQueue queue(
      [&](const std::string& text, const dlib::log_level&) { output.write(text); }, 3);
  ASSERT_TRUE(queue.push("m0", dlib::LINFO));
  output.wait_for_writer();  // m0 is in the stalled write; the queue is empty
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.push("m" + std::to_string(i), dlib::LINFO));
  for (int i = 4; i <= 10; ++i) EXPECT_FALSE(queue.push("m" + std::to_string(i), dlib::LINFO));
  EXPECT_FALSE(queue.flush(std::chrono::milliseconds(0)));

  output.open();
  ASSERT_TRUE(queue.flush());
  EXPECT_EQ(output.lines(),
            (std::vector<std::string>{"m0", "7 messages dropped", "m1", "m2", "m3"}));

  // With the output moving, nothing more is dropped or reported.
  EXPECT_TRUE(queue.push("m11", dlib::LINFO));
  ASSERT_TRUE(queue.flush());
  EXPECT_EQ(output.lines().back(), "m11");
  EXPECT_EQ(output.lines().size(), 6u);
}

TEST(OutputQueueTest, DestructionWritesWhatIsQueuedInOrderWithItsLevel) {
  std::vector<std::string> lines;
  {
    tarn::OutputQueue queue([&](const std::string& text, const dlib::log_level& level) {
      lines.push_back(std::to_string(level.priority) + " " + text);
    });
    queue.push("a", dlib::LINFO);
    queue.push("b", dlib::LERROR);
    queue.push("c", dlib::LWARN);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"100 a", "300 b", "200 c"}));
}

// Messages from several threads at once, while the writer gathers them and
// writes them in bursts: none is lost, each thread's stay in order, and a
// flush returns once all are written rather than running into its limit.
TEST(OutputQueueTest, BurstsFromManyThreadsAreAllWrittenInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kThreads);
  tarn::OutputQueue queue(
      [&](const std::string& text, const dlib::log_level&) {
        const std::lock_guard<std::mutex> lock(mutex);
        seen[text[0] - 'a'].push_back(std::stoi(text.substr(1)));
      },
      kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(queue.push(std::string(1, static_cast<char>('a' + t)) + std::to_string(i),
                               dlib::LINFO));
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(7));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(queue.flush(std::chrono::seconds(30)));
  const std::lock_guard<std::mutex> lock(mutex);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach)) << "thread " << t;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace tarn
