// This server's share of a pool's history: pending figures shown at once,
// stored in batches, kept when they cannot be stored, and the dashboard's
// charts taking the larger of this server's and the pool's figures.
#include "report/shared_history.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "report/usage_history.h"

namespace {

constexpr int64_t kDay = 1797033600;  // 2026-12-12T00:00:00Z
constexpr int64_t kHour = 3600;

tarn::LeaseEvent event(tarn::LeaseEventKind kind, int64_t time, std::size_t in_use) {
  tarn::LeaseEvent e;
  e.kind = kind;
  e.time = time;
  e.in_use = in_use;
  return e;
}

// The pool's history in memory, merged as the etcd keys are; can refuse.
class MemoryHistory : public tarn::PoolHistory {
 public:
  tarn::Status merge(int64_t period, const std::vector<tarn::PeriodTally>& tallies) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse) return tarn::Status::unavailable("no etcd member answered");
    for (const tarn::PeriodTally& tally : tallies) {
      tarn::PeriodTally& stored = periods_[period][tally.start];
      stored.start = tally.start;
      stored.peak = std::max(stored.peak, tally.peak);
      stored.denials += tally.denials;
    }
    ++merges;
    return tarn::Status::ok();
  }
  tarn::Status read(int64_t period, int64_t since,
                    std::vector<tarn::PeriodTally>* tallies) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tallies->clear();
    for (const auto& entry : periods_[period]) {
      if (entry.first >= since) tallies->push_back(entry.second);
    }
    return tarn::Status::ok();
  }
  tarn::PeriodTally stored(int64_t period, int64_t start) {
    std::lock_guard<std::mutex> lock(mutex_);
    return periods_[period][start];
  }

  bool refuse = false;
  int merges = 0;

 private:
  std::mutex mutex_;
  std::map<int64_t, std::map<int64_t, tarn::PeriodTally>> periods_;
};

using K = tarn::LeaseEventKind;

TEST(SharedHistoryTest, PendingFiguresShowAtOnceAndAreStoredOnceKeptWhileRefused) {
  MemoryHistory pool;
  RecordingLog log;
  tarn::SharedHistory shared(pool, log);
  const int64_t t = kDay + 9 * kHour + 600;
  shared.on_lease_event(event(K::kGranted, t, 4));
  shared.on_lease_event(event(K::kRefusedPoolFull, t + 1, 4));
  shared.on_lease_event(event(K::kRefusedWrongVersion, t + 2, 3));
  shared.on_lease_event(event(K::kRefusedPoolFull, t + kHour, 2));  // the next hour

  const auto hours = shared.pool_periods(tarn::PoolHistory::kHour, kDay);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_EQ(hours[0].start, kDay + 9 * kHour);
  EXPECT_EQ(hours[0].peak, 4u);
  EXPECT_EQ(hours[0].denials, 2u);
  EXPECT_EQ(hours[1].denials, 1u);

  pool.refuse = true;
  shared.store_pending();
  EXPECT_EQ(pool.stored(tarn::PoolHistory::kDay, kDay).denials, 0u);
  shared.on_lease_event(event(K::kRefusedPoolFull, t + 3, 4));
  pool.refuse = false;
  shared.store_pending();
  // Nothing lost and nothing counted twice across the refused batch.
  EXPECT_EQ(pool.stored(tarn::PoolHistory::kDay, kDay).denials, 4u);
  EXPECT_EQ(pool.stored(tarn::PoolHistory::kDay, kDay).peak, 4u);
  EXPECT_EQ(pool.stored(tarn::PoolHistory::kHour, kDay + 9 * kHour).denials, 3u);
  const auto days = shared.pool_periods(tarn::PoolHistory::kDay, kDay);
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(days[0].denials, 4u);  // stored, not also pending
}

TEST(SharedHistoryTest, AnotherServersFiguresReachThisServersCharts) {
  MemoryHistory pool;
  RecordingLog log;
  const int64_t t = kDay + 9 * kHour + 600;
  // The other server saw 7 in use and refused 5 this hour.
  ASSERT_TRUE(pool.merge(tarn::PoolHistory::kHour, {{kDay + 9 * kHour, 7, 5}}).is_ok());
  ASSERT_TRUE(pool.merge(tarn::PoolHistory::kDay, {{kDay, 7, 5}}).is_ok());

  tarn::SharedHistory shared(pool, log);
  tarn::UsageHistory history;
  history.share(&shared);
  for (tarn::LeaseObserver* observer : {static_cast<tarn::LeaseObserver*>(&history),
                                        static_cast<tarn::LeaseObserver*>(&shared)}) {
    observer->on_lease_event(event(K::kGranted, t, 8));  // this server: 8 in use
    observer->on_lease_event(event(K::kRefusedPoolFull, t + 1, 8));
  }
  const tarn::UsageSummary summary = history.summary(t + 60, 8);
  const tarn::UsageBucket& hour = summary.hours.back();
  EXPECT_EQ(hour.start, kDay + 9 * kHour);
  EXPECT_EQ(hour.peak, 8u);
  EXPECT_EQ(hour.denials, 6u);
  EXPECT_EQ(summary.days.back().denials, 6u);
  EXPECT_EQ(summary.counters.denials_pool_full, 1u);  // the counters stay this server's

  // An hour only the other server saw still shows.
  ASSERT_TRUE(pool.merge(tarn::PoolHistory::kHour, {{kDay + 10 * kHour, 9, 1}}).is_ok());
  shared.store_pending();  // also drops the cached read
  const tarn::UsageSummary later = history.summary(kDay + 10 * kHour + 60, 8);
  EXPECT_EQ(later.hours.back().peak, 9u);
  EXPECT_EQ(later.hours.back().denials, 1u);
}

}  // namespace
