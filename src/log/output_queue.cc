#include "log/output_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace tarn {
namespace {

// How long the writer lets messages gather after the first one arrives.
constexpr std::chrono::milliseconds kGatherTime{5};

}  // namespace

// Everything the writer thread touches lives here, owned jointly, so that a
// writer left behind in a stalled output never touches a freed queue.
struct OutputQueue::Shared {
  struct Entry {
    std::string text;
    dlib::log_level level;
  };

  Shared(Writer w, std::size_t c) : writer(std::move(w)), capacity(c) {}

  const Writer writer;
  const std::size_t capacity;
  std::mutex mutex;
  std::condition_variable wake;     // a message arrived, or stop
  std::condition_variable written;  // the writer finished a message
  std::deque<Entry> entries;
  unsigned long long dropped = 0;
  unsigned long long pushed = 0;      // messages ever queued
  unsigned long long completed = 0;   // messages ever written
  bool idle = false;  // the writer waits for `wake`; only then is waking it needed
  int flushing = 0;   // callers of flush() waiting
  bool stopping = false;
};

OutputQueue::OutputQueue(Writer writer, std::size_t capacity)
    : shared_(std::make_shared<Shared>(std::move(writer), capacity)),
      writer_(&OutputQueue::write_all, shared_) {}

OutputQueue::~OutputQueue() {
  const bool drained = flush(kDrainLimit);
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (drained) {
    writer_.join();
  } else {
    // The output is stalled inside a system call that may never return; the
    // process must still be able to end.
    writer_.detach();
  }
}

// A writer that is busy takes the message when it next looks at the queue, so
// it is woken only when it waits: one system call less per message under load.
bool OutputQueue::push(const std::string& text, const dlib::log_level& level) {
  bool wake = false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->entries.size() >= shared_->capacity) {
      ++shared_->dropped;
      return false;
    }
    shared_->entries.push_back({text, level});
    ++shared_->pushed;
    wake = shared_->idle || shared_->entries.size() == shared_->capacity / 2;
  }
  if (wake) shared_->wake.notify_one();
  return true;
}

bool OutputQueue::flush(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  const unsigned long long target = shared_->pushed;
  ++shared_->flushing;
  shared_->wake.notify_all();
  const bool written = shared_->written.wait_for(
      lock, limit, [&] { return shared_->completed >= target; });
  --shared_->flushing;
  return written;
}

void OutputQueue::write_all(std::shared_ptr<Shared> shared) {
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (;;) {
    if (shared->entries.empty()) {
      shared->idle = true;
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->entries.empty(); });
      shared->idle = false;
      if (shared->entries.empty()) return;  // stopping, and nothing left
      // A burst of messages (a line per request under load) is written after
      // one wake-up rather than one each; a flush or a stop cuts the wait short.
      shared->wake.wait_for(lock, kGatherTime, [&] {
        return shared->stopping || shared->flushing > 0 ||
               shared->entries.size() >= shared->capacity / 2;
      });
    }
    Shared::Entry entry = std::move(shared->entries.front());
    shared->entries.pop_front();
    lock.unlock();
    shared->writer(entry.text, entry.level);
    lock.lock();
    ++shared->completed;
    // The output has just moved: say what it missed while it stood still.
    if (shared->dropped > 0) {
      const std::string note = std::to_string(shared->dropped) + " messages dropped";
      shared->dropped = 0;
      lock.unlock();
      shared->writer(note, dlib::LWARN);
      lock.lock();
    }
    shared->written.notify_all();
  }
}

}  // namespace tarn
