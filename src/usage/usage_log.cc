#include "usage/usage_log.h"

#include <chrono>
#include <utility>
#include <vector>

#include "usage/usage_chain.h"
#include "usage/usage_entry.h"
#include "usage/usage_files.h"

namespace tarn {
namespace {

// How long the writer waits before it tries a failing directory again when
// no new line arrives.
constexpr auto kRetryInterval = std::chrono::seconds(5);

}  // namespace

UsageLog::UsageLog(std::unique_ptr<LogDirectory> directory, std::string key, Log& log,
                   Clock& clock)
    : directory_(std::move(directory)), key_(std::move(key)), log_(log), clock_(clock) {
  continue_chain();
  writer_ = std::thread([this] { write_loop(); });
}

UsageLog::~UsageLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

// The last sealed line of the newest file that has one. A file that ends in
// the middle of a line (a crash while writing) is ended before the next line
// is added, so that the next entry starts a line of its own.
void UsageLog::continue_chain() {
  std::vector<std::string> names;
  Status status = usage_log_files(*directory_, &names);
  for (auto name = names.rbegin(); status.is_ok() && name != names.rend(); ++name) {
    std::string content;
    status = directory_->read(*name, &content);
    if (!status.is_ok()) break;
    if (!content.empty() && content.back() != '\n') {
      waiting_.push_back({*name, "\n", ++sealed_});
    }
    std::size_t end = content.size();
    if (end > 0 && content[end - 1] == '\n') --end;
    for (;;) {
      const std::size_t newline = end == 0 ? std::string::npos : content.rfind('\n', end - 1);
      const std::size_t from = newline == std::string::npos ? 0 : newline + 1;
      if (read_sealed_line(content.substr(from, end - from), &seq_, &mac_)) return;
      if (from == 0) break;
      end = from - 1;
    }
  }
  if (!status.is_ok()) {
    log_.error("The usage log cannot be read (%s); its chain starts again at entry 1.",
               status.message().c_str());
  }
}

void UsageLog::on_lease_event(const LeaseEvent& event) {
  std::lock_guard<std::mutex> chain(chain_mutex_);
  add(event.time, lease_entry_text(seq_ + 1, event));
}

void UsageLog::server_started(const PoolTerms& terms, std::size_t in_use) {
  std::lock_guard<std::mutex> chain(chain_mutex_);
  const int64_t now = clock_.now();
  add(now, server_entry_text(seq_ + 1, now, "start", terms, in_use, server_));
}

void UsageLog::server_stopped(const PoolTerms& terms, std::size_t in_use) {
  std::lock_guard<std::mutex> chain(chain_mutex_);
  const int64_t now = clock_.now();
  add(now, server_entry_text(seq_ + 1, now, "stop", terms, in_use, server_));
}

// Called with chain_mutex_ held, so that lines are sealed and queued in one order.
void UsageLog::add(int64_t time, const std::string& entry) {
  std::string line, mac;
  const Status status = seal_entry(key_, mac_, entry, &line, &mac);
  if (!status.is_ok()) {
    log_.error("A usage log entry cannot be sealed: %s", status.message().c_str());
    return;
  }
  ++seq_;
  mac_ = std::move(mac);
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({usage_file_name(time), std::move(line), ++sealed_});
    if (waiting_.size() > kMaxWaitingLines) {
      waiting_.pop_front();
      ++lost_;
    }
    // A busy writer takes the line with the ones before it.
    wake = writer_idle_;
  }
  if (wake) wake_.notify_one();
}

void UsageLog::flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = sealed_;
  wake_.notify_one();
  written_.wait(lock, [&] { return attempted_ >= target || stopping_; });
}

void UsageLog::write_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writer_idle_ = true;
    if (failing_ && !waiting_.empty() && !stopping_) {
      wake_.wait_for(lock, kRetryInterval);
    } else {
      wake_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    }
    writer_idle_ = false;
    const bool last_round = stopping_;
    write_waiting(lock);
    if (last_round) return;
  }
}

// Writes the waiting lines, consecutive lines of one file in one append.
// The lock is let go while the directory is written. A flush waits for one
// try of each line, not for its success.
void UsageLog::write_waiting(std::unique_lock<std::mutex>& lock) {
  while (!waiting_.empty()) {
    const std::string file = waiting_.front().file;
    std::string bytes;
    uint64_t last = 0;
    for (const Waiting& w : waiting_) {
      if (w.file != file) break;
      bytes += w.line;
      last = w.number;
    }
    lock.unlock();
    const Status status = directory_->append(file, bytes);
    lock.lock();
    if (!status.is_ok()) {
      if (!failing_) {
        log_.error("The usage log cannot be written: %s. The server goes on; the entries wait "
                   "and are written when it can.",
                   status.message().c_str());
      }
      failing_ = true;
      attempted_ = waiting_.back().number;
      written_.notify_all();
      return;
    }
    // By number: lines dropped from the front meanwhile must not take
    // unwritten ones with them.
    while (!waiting_.empty() && waiting_.front().number <= last) waiting_.pop_front();
    if (last > attempted_) attempted_ = last;
    if (failing_) {
      failing_ = false;
      if (lost_ > 0) {
        log_.error("The usage log is written again; %s entries were lost meanwhile.",
                   std::to_string(lost_).c_str());
        lost_ = 0;
      } else {
        log_.info("The usage log is written again.");
      }
    }
    written_.notify_all();
  }
}

}  // namespace tarn
