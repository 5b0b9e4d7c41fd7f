// tarn::SharedHistory: this server's share of the pool's history, for a pool
// that several servers serve. As a LeaseObserver it notes, per hour and per
// day, the most tokens in use at once and the requests refused; a thread of
// its own adds them to the PoolHistory in batches (every few seconds, not
// per event), and once more when it goes. The dashboard asks it for the
// pool's figures: those stored (read at most once every few seconds) with
// what is not stored yet.
//
//   SharedHistory shared(pool_history, log);
//   pool.add_observer(&shared);
//   usage_history.share(&shared);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "log/log.h"
#include "pool/lease_event.h"
#include "pool/pool_history.h"

namespace tarn {

class SharedHistory final : public LeaseObserver {
 public:
  static constexpr std::chrono::seconds kBatchInterval{3};
  static constexpr std::chrono::seconds kReadInterval{3};

  SharedHistory(PoolHistory& history, Log& log);
  // Stores what is still pending, then stops the thread.
  ~SharedHistory() override;
  SharedHistory(const SharedHistory&) = delete;
  SharedHistory& operator=(const SharedHistory&) = delete;

  void on_lease_event(const LeaseEvent& event) override;

  // The pool's periods (PoolHistory::kHour or kDay) from `since` on: those
  // stored by every server with this server's pending ones added. Empty
  // when the pool's history cannot be read (the dashboard then shows this
  // server's own).
  std::vector<PeriodTally> pool_periods(int64_t period, int64_t since);

  // Stores the pending figures now; for the tests and the stop.
  void store_pending();

 private:
  struct Cache {
    std::chrono::steady_clock::time_point read_at;
    int64_t since = 0;
    bool valid = false;
    std::vector<PeriodTally> tallies;
  };

  void note(int64_t period, int64_t time, std::size_t in_use, bool denial);
  void batch_loop();

  PoolHistory& history_;
  Log& log_;

  std::mutex mutex_;  // the pending figures, the caches and the thread's state
  std::map<int64_t, PeriodTally> pending_[2];  // by start; [0] hours, [1] days
  Cache cache_[2];
  bool stopping_ = false;
  bool failing_ = false;  // the last batch was not stored (logged once)
  std::condition_variable wake_;
  std::mutex store_mutex_;  // one batch stored at a time
  std::thread thread_;
};

}  // namespace tarn
