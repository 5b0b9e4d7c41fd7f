/*
 * Counts connections being served and lists those still waiting for their head, oldest first,
 * mapping each id to its list position so a waiter leaves without a search; an Entry enters when
 * built, stops waiting at head_received and leaves when destroyed.
 */
#include "http/idle_connections.h"

namespace tarn {

IdleConnections::Entry::Entry(IdleConnections& idle, uint64_t id)
    : idle_(idle), id_(id), to_close_(idle.enter(id)) {}

IdleConnections::Entry::~Entry() { idle_.leave(id_); }

void IdleConnections::Entry::head_received() { idle_.stop_waiting(id_); }

std::size_t IdleConnections::served() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return served_;
}

std::optional<uint64_t> IdleConnections::enter(uint64_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ++served_;
  std::optional<uint64_t> oldest;
  // The oldest waiter leaves the list at once, so that the connections that
  // arrive next, before it has ended, close others.
  if (served_ > high_water_ && !waiting_.empty()) {
    oldest = waiting_.front();
    waiting_at_.erase(*oldest);
    waiting_.pop_front();
  }
  waiting_at_[id] = waiting_.insert(waiting_.end(), id);
  return oldest;
}

void IdleConnections::stop_waiting(uint64_t id) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = waiting_at_.find(id);
  if (it == waiting_at_.end()) return;
  waiting_.erase(it->second);
  waiting_at_.erase(it);
}

void IdleConnections::leave(uint64_t id) {
  // stop_waiting takes the mutex itself, so it runs before the lock here; taking the lock first
  // would deadlock on the non-recursive std::mutex.
  stop_waiting(id);
  const std::lock_guard<std::mutex> lock(mutex_);
  --served_;
}

}  // namespace tarn
