#include "pool/embedded_store.h"

#include "pool/state_value.h"

namespace tarn {
namespace {

// Enough to answer every waiter that was asleep during the last failures;
// a waiter is woken at once, so older ranges are never asked about.
constexpr std::size_t kFailedRangesKept = 16;

}  // namespace

Status EmbeddedStore::load() {
  std::string value;
  Status status = store_.read(&value);
  std::lock_guard<std::mutex> lock(mutex_);
  if (status.is_not_found()) return Status::ok();
  if (!status.is_ok()) {
    // Starting empty would lose every lease at the next write: refuse.
    loaded_ = false;
    load_failure_ = status;
    return status;
  }
  std::string text;
  if (!unframe_state_value(value, &text)) {
    std::string where;
    const Status kept = store_.keep_damaged(value, &where);
    if (kept.is_ok()) {
      log_.warn("The stored state in %s is damaged and was not loaded; TARN starts with an "
                "empty pool. The damaged value is kept in %s.",
                store_.location().c_str(), where.c_str());
    } else {
      loaded_ = false;
      load_failure_ = Status::io_error("the stored state in " + store_.location() +
                                       " is damaged and could not be kept aside (" +
                                       kept.message() + ")");
      return load_failure_;
    }
    return Status::ok();
  }
  StoredState loaded;
  parse_state_text(text, loaded);
  state_ = std::move(loaded);
  stored_text_ = std::move(text);
  return Status::ok();
}

void EmbeddedStore::refuse_writes(const Status& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = false;
  load_failure_ = why;
}

Status EmbeddedStore::update(const Change& change, uint64_t* ticket, const ChangeScope&) {
  Lock lock(mutex_);
  *ticket = ++tickets_;
  if (change(state_.pool)) last_pool_change_ = state_sequence_ = ++changes_;
  return wait_until_durable(lock, state_sequence_);
}

std::pair<int32_t, std::string> EmbeddedStore::listening() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {state_.port, state_.host_address};
}

Status EmbeddedStore::save_listening(int32_t port, const std::string& address) {
  Lock lock(mutex_);
  state_.port = port;
  state_.host_address = address;
  state_sequence_ = ++changes_;
  return wait_until_durable(lock, state_sequence_);
}

Status EmbeddedStore::save_state() {
  Lock lock(mutex_);
  state_sequence_ = ++changes_;
  return wait_until_durable(lock, state_sequence_);
}

Status EmbeddedStore::remove() { return store_.remove(); }

bool EmbeddedStore::reachable() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_write_failed_) return true;
  }
  return save_state().is_ok();
}

bool EmbeddedStore::failed(uint64_t sequence) const {
  for (const auto& range : failed_ranges_) {
    if (sequence >= range.first && sequence <= range.second) return true;
  }
  return false;
}

Status EmbeddedStore::wait_until_durable(Lock& lock, uint64_t sequence) {
  for (;;) {
    if (sequence <= decided_) return failed(sequence) ? last_failure_ : Status::ok();
    if (!writing_) {
      write_pending(lock);
    } else {
      written_.wait(lock);
    }
  }
}

void EmbeddedStore::write_pending(Lock& lock) {
  writing_ = true;
  const uint64_t covered = changes_;
  // Formatting under the lock is the snapshot; framing (the digest) and the
  // write with its flushes run outside it, while new changes queue up.
  std::string text = format_state_text(state_);
  Status status;
  if (!loaded_) {
    status = Status::io_error("not written, because the stored state was not loaded at start (" +
                              load_failure_.message() + ")");
  } else {
    lock.unlock();
    status = store_.write(frame_state_value(text));
    lock.lock();
  }
  writing_ = false;
  // The host reports its own writes that fail; failed pool changes have
  // only their clients, who get no reply, so the store says it once for all.
  const bool report = !status.is_ok() && last_pool_change_ > decided_;
  last_write_failed_ = !status.is_ok();
  if (status.is_ok()) {
    decided_ = stored_sequence_ = covered;
    stored_text_ = std::move(text);
  } else {
    // Everything since the last good write is undone, including changes
    // made on top of the failed ones while the write was running.
    failed_ranges_.emplace_back(decided_ + 1, changes_);
    if (failed_ranges_.size() > kFailedRangesKept) failed_ranges_.erase(failed_ranges_.begin());
    decided_ = changes_;
    StoredState stored;
    if (!stored_text_.empty()) parse_state_text(stored_text_, stored);
    state_ = std::move(stored);
    // The state is the stored one again, which the last good write holds:
    // a view waits for that write, never for one inside a failed range.
    state_sequence_ = stored_sequence_;
    last_failure_ = status;
  }
  written_.notify_all();
  if (report) {
    // Logged outside the lock: a slow console must not hold up the pool.
    lock.unlock();
    log_.error("The token pool could not be stored in %s: %s. The changes since the last "
               "good write are undone and their clients get no reply.",
               store_.location().c_str(), status.message().c_str());
    lock.lock();
  }
}

}  // namespace tarn
