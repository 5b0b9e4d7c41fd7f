/*
 * Collects this server's hourly and daily peaks and denial counts in pending_ under mutex_. A
 * thread started in the constructor moves them into the PoolHistory every kBatchInterval and puts
 * a batch back when merge fails. pool_periods answers from a per-period cache of the stored
 * tallies, which is dropped after each successful store, then adds what is still pending.
 */
#include "report/shared_history.h"

#include <algorithm>

#include "usage/utc_time.h"

namespace tarn {
namespace {

std::size_t slot_of(int64_t period) { return period == PoolHistory::kDay ? 1 : 0; }
constexpr int64_t kPeriods[] = {PoolHistory::kHour, PoolHistory::kDay};

}  // namespace

// thread_ is the last member declared, so the mutexes, maps and flags that batch_loop uses are
// built before the thread starts.
SharedHistory::SharedHistory(PoolHistory& history, Log& log)
    : history_(history), log_(log), thread_([this] { batch_loop(); }) {}

SharedHistory::~SharedHistory() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The last store runs after the join, so figures noted since the thread's final batch still
  // reach the history.
  thread_.join();
  store_pending();
}

void SharedHistory::on_lease_event(const LeaseEvent& event) {
  // Only pool-full and wrong-version refusals count as denials here; every other kind only feeds
  // the peak.
  const bool denial = event.kind == LeaseEventKind::kRefusedPoolFull ||
                      event.kind == LeaseEventKind::kRefusedWrongVersion;
  std::lock_guard<std::mutex> lock(mutex_);
  for (int64_t period : kPeriods) note(period, event.time, event.in_use, denial);
}

void SharedHistory::note(int64_t period, int64_t time, std::size_t in_use, bool denial) {
  // Events with the same period_index share one entry, keyed by that index times the period's
  // length.
  const int64_t start = period_index(time, period) * period;
  PeriodTally& tally = pending_[slot_of(period)][start];
  tally.start = start;
  tally.peak = std::max(tally.peak, in_use);
  if (denial) ++tally.denials;
}

void SharedHistory::batch_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kBatchInterval, [this] { return stopping_; });
    if (stopping_) break;
    // store_pending takes mutex_ itself and merge may be slow, so the lock is released around it;
    // std::mutex is not recursive.
    lock.unlock();
    store_pending();
    lock.lock();
  }
}

void SharedHistory::store_pending() {
  std::lock_guard<std::mutex> storing(store_mutex_);
  for (int64_t period : kPeriods) {
    std::vector<PeriodTally> batch;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& pending = pending_[slot_of(period)];
      for (const auto& entry : pending) batch.push_back(entry.second);
      pending.clear();
    }
    if (batch.empty()) continue;
    const Status stored = history_.merge(period, batch);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stored.is_ok()) {
      // Kept for the next batch: merged with what came meanwhile.
      for (const PeriodTally& tally : batch) {
        // A failed tally is folded back the way note does it: the higher peak wins and the denials
        // add up.
        PeriodTally& again = pending_[slot_of(period)][tally.start];
        again.start = tally.start;
        again.peak = std::max(again.peak, tally.peak);
        again.denials += tally.denials;
      }
      // Only the first failure in a run is logged. Returning here when the hours fail leaves the
      // day tallies pending until the next batch.
      if (!failing_) {
        log_.warn("The pool's history cannot be stored now (%s); this server keeps its figures "
                  "and tries again.", stored.message().c_str());
      }
      failing_ = true;
      return;
    }
    failing_ = false;
    // A stored batch makes the cached read stale, so the next pool_periods call reads the history
    // again.
    cache_[slot_of(period)].valid = false;
  }
}

std::vector<PeriodTally> SharedHistory::pool_periods(int64_t period, int64_t since) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<PeriodTally> stored;
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Cache& cache = cache_[slot_of(period)];
    // A cached read serves any since at or after the one it was read from, as long as it is
    // younger than kReadInterval.
    fresh = cache.valid && cache.since <= since && now - cache.read_at < kReadInterval;
    if (fresh) stored = cache.tallies;
  }
  if (!fresh) {
    // A failed read caches an empty list as well, so the history is not asked again until
    // kReadInterval has passed.
    if (!history_.read(period, since, &stored).is_ok()) stored.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    cache_[slot_of(period)] = Cache{now, since, true, stored};
  }
  std::map<int64_t, PeriodTally> merged;
  for (const PeriodTally& tally : stored) {
    if (tally.start >= since) merged[tally.start] = tally;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : pending_[slot_of(period)]) {
    if (entry.first < since) continue;
    PeriodTally& tally = merged[entry.first];
    tally.start = entry.first;
    tally.peak = std::max(tally.peak, entry.second.peak);
    tally.denials += entry.second.denials;
  }
  std::vector<PeriodTally> out;
  for (const auto& entry : merged) out.push_back(entry.second);
  return out;
}

}  // namespace tarn
