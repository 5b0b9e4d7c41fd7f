// The usage history behind the charts and counters: the lines read back from
// the usage log, the hourly and daily peaks and denials, and live lease events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/usage_history.h"

namespace {

constexpr int64_t kDay = 1797033600;  // 2026-12-12T00:00:00Z

tarn::LeaseEvent event(tarn::LeaseEventKind kind, int64_t time, std::size_t in_use) {
  tarn::LeaseEvent e;
  e.kind = kind;
  e.time = time;
  e.in_use = in_use;
  return e;
}

TEST(UsageHistoryTest, CountersAddLiveEventsToTheLog) {
  tarn::UsageHistory history;
  const int64_t t = kDay + 3600;
  history.add({"start", t - 60, 0, ""});
  history.add({"grant", t, 1, ""});
  history.add({"deny", t, 1, "pool_full"});
  history.add({"deny", t, 1, "wrong_version"});
  history.add({"deny", t, 1, "some_future_reason"});
  history.add({"renew", t, 1, ""});
  history.add({"renew_refused", t, 1, ""});
  history.add({"replace", t, 0, ""});
  history.add({"grant", t, 1, ""});
  history.add({"release", t, 0, ""});
  history.add({"stop", t + 10, 0, ""});
  using K = tarn::LeaseEventKind;
  for (const K kind : {K::kGranted, K::kRefusedPoolFull, K::kRefusedWrongVersion, K::kRenewed,
                       K::kRenewalRefused, K::kReplaced, K::kExpired, K::kReleased,
                       K::kForceReleased}) {
    history.on_lease_event(event(kind, t + 60, 1));
  }
  const tarn::UsageCounters c = history.summary(t + 120, 1).counters;
  EXPECT_EQ(c.grants, 3u);
  EXPECT_EQ(c.denials_pool_full, 2u);
  EXPECT_EQ(c.denials_wrong_version, 2u);
  EXPECT_EQ(c.renewals, 2u);
  EXPECT_EQ(c.renewals_refused, 2u);
  EXPECT_EQ(c.replacements, 2u);
  EXPECT_EQ(c.releases, 2u);
  EXPECT_EQ(c.force_releases, 1u);
  EXPECT_EQ(c.expiries, 1u);
  EXPECT_EQ(history.summary(t + 120, 1).counted_since, t);  // start counts nothing
}

TEST(UsageHistoryTest, HourlyPeaksCarryTheLevelThroughQuietHours) {
  tarn::UsageHistory history;
  const int64_t h = 3600;
  // 09:10 two grants, 09:50 one ends; nothing from 10:00 to 12:59; 13:30 one
  // more, then back down.
  history.add({"grant", kDay + 9 * h + 600, 1, ""});
  history.add({"grant", kDay + 9 * h + 660, 2, ""});
  history.add({"expire", kDay + 9 * h + 3000, 1, ""});
  history.add({"grant", kDay + 13 * h + 1800, 2, ""});
  history.add({"release", kDay + 13 * h + 1900, 1, ""});
  history.add({"deny", kDay + 13 * h + 2000, 1, "pool_full"});
  const tarn::UsageSummary s = history.summary(kDay + 15 * h + 5, 1);
  ASSERT_EQ(s.hours.size(), tarn::UsageHistory::kHours);
  // The last bucket is 15:00; index back from it.
  const auto hour = [&](int of_day) { return s.hours[s.hours.size() - 1 - (15 - of_day)]; };
  const std::size_t expected[] = {0, 2, 1, 1, 1, 2, 1, 1};  // 08:00 .. 15:00
  for (int of_day = 8; of_day <= 15; ++of_day) {
    SCOPED_TRACE(of_day);
    EXPECT_EQ(hour(of_day).start, kDay + of_day * h);
    EXPECT_EQ(hour(of_day).peak, expected[of_day - 8]);
  }
  EXPECT_EQ(hour(13).denials, 1u);
  ASSERT_EQ(s.days.size(), tarn::UsageHistory::kDays);
  EXPECT_EQ(s.days.back().start, kDay);
  EXPECT_EQ(s.days.back().peak, 2u);
  EXPECT_EQ(s.days.back().denials, 1u);
  EXPECT_EQ(s.days[s.days.size() - 2].peak, 0u);
}

TEST(UsageHistoryTest, TheLiveLevelShowsEvenWithoutEvents) {
  // Leases held from before a restart with no usage log: the current hour
  // and day show what the pool holds now.
  tarn::UsageHistory history;
  const tarn::UsageSummary s = history.summary(kDay + 100, 4);
  EXPECT_EQ(s.hours.back().peak, 4u);
  EXPECT_EQ(s.days.back().peak, 4u);
  EXPECT_EQ(s.counted_since, 0);
}

TEST(UsageHistoryTest, OldDaysLeaveTheRingAndStayBounded) {
  tarn::UsageHistory history;
  for (int day = 0; day < 400; ++day) {
    history.add({"deny", kDay + day * 86400, 0, "pool_full"});
  }
  const int64_t now = kDay + 399 * 86400;
  const tarn::UsageSummary s = history.summary(now, 0);
  ASSERT_EQ(s.days.size(), 90u);
  EXPECT_EQ(s.days.front().start, kDay + 310 * 86400);
  for (const tarn::UsageBucket& day : s.days) EXPECT_EQ(day.denials, 1u);
  EXPECT_EQ(s.counters.denials_pool_full, 400u);
  // An event older than the ring holds changes the counters only.
  history.add({"deny", kDay, 0, "pool_full"});
  EXPECT_EQ(history.summary(now, 0).days.front().denials, 1u);
}

}  // namespace
