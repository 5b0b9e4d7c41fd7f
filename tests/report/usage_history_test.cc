// The usage history behind the charts and counters: reading the usage log
// back, the hourly and daily peaks and denials, and live lease events.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/usage_log_fixture.h"
#include "report/usage_history.h"
#include "report/usage_log_reader.h"
#include "report/utc_time.h"

namespace {

constexpr int64_t kDay = 1797033600;  // 2026-12-12T00:00:00Z

TEST(UtcTimeTest, Rfc3339BothWays) {
  struct Case {
    int64_t t;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // leap day of a century leap year
      {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is no leap year
      {4107542400, "2100-03-01T00:00:00Z"},
      {kDay + 14 * 3600 + 5 * 60 + 9, "2026-12-12T14:05:09Z"},
      {-1, "1969-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tarn::rfc3339_utc(c.t), c.text);
    int64_t back = 12345;
    ASSERT_TRUE(tarn::parse_rfc3339_utc(c.text, &back));
    EXPECT_EQ(back, c.t);
  }
  int64_t t = 0;
  for (const char* bad : {"2026-12-12T14:05:09", "2026-12-12 14:05:09Z", "2026-13-01T00:00:00Z",
                          "2026-12-12T24:00:00Z", "2026-1a-12T14:05:09Z", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(tarn::parse_rfc3339_utc(bad, &t));
  }
}

TEST(UsageLogReaderTest, TakesEventTimeCountAndReasonFromEachLine) {
  struct Case {
    const char* name;
    std::string line;
    bool readable;
    const char* event;
    std::size_t in_use;
    const char* reason;
  };
  const std::string mac = ",\"mac\":\"" + std::string(64, 'f') + "\"}";
  const Case cases[] = {
      {"grant", UsageLogFixture::line("grant", kDay, 3), true, "grant", 3, ""},
      {"deny with reason", UsageLogFixture::line("deny", kDay, 5, ",\"reason\":\"wrong_version\""),
       true, "deny", 5, "wrong_version"},
      {"start without token fields",
       UsageLogFixture::line("start", kDay, 2, ",\"capacity\":5"), true, "start", 2, ""},
      // A login that looks like keys is escaped in the line and changes nothing.
      {"login that imitates keys",
       UsageLogFixture::line("renew", kDay, 4, "", "x\\\",\\\"event\\\":\\\"deny\\\",\\\"in_use\\\":99"),
       true, "renew", 4, ""},
      {"cut off by a crash", UsageLogFixture::line("grant", kDay, 3).substr(0, 60), false, "", 0, ""},
      {"no in-use count",
       "{\"seq\":1,\"time\":\"2026-12-12T00:00:00Z\",\"event\":\"grant\"" + mac, false, "", 0, ""},
      {"bad time", "{\"seq\":1,\"time\":\"yesterday\",\"event\":\"grant\",\"in_use\":1" + mac,
       false, "", 0, ""},
      {"not JSON", "grant 2026-12-12T00:00:00Z", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::UsageLine line;
    std::string text = c.line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ASSERT_EQ(tarn::read_usage_line(text, &line), c.readable) << text;
    if (!c.readable) continue;
    EXPECT_EQ(line.event, c.event);
    EXPECT_EQ(line.time, kDay);
    EXPECT_EQ(line.in_use, c.in_use);
    EXPECT_EQ(line.reason, c.reason);
  }
}

TEST(UsageLogReaderTest, ReadsMonthFilesOldestFirstAndSkipsBrokenLines) {
  UsageLogFixture log;
  // Written out of order; only usage-YYYY-MM.log files count.
  log.append("2026-12", UsageLogFixture::line("grant", kDay, 2));
  log.append("2026-11", UsageLogFixture::line("grant", kDay - 20 * 86400, 1) +
                            UsageLogFixture::line("grant", kDay - 19 * 86400, 2).substr(0, 40) + "\n");
  log.append("2025-01", UsageLogFixture::line("start", kDay - 700 * 86400, 0));
  {
    std::ofstream other(log.dir() + "/usage-2026-12.log.bak");
    other << UsageLogFixture::line("grant", kDay, 9);
    std::ofstream notes(log.dir() + "/usage-notes.log");
    notes << UsageLogFixture::line("grant", kDay, 9);
  }
  EXPECT_EQ(tarn::usage_log_files(log.dir()),
            (std::vector<std::string>{"usage-2025-01.log", "usage-2026-11.log",
                                      "usage-2026-12.log"}));
  std::vector<int64_t> times;
  std::size_t read = 0, skipped = 0;
  const tarn::Status status = tarn::read_usage_log(
      log.dir(), [&](const tarn::UsageLine& l) { times.push_back(l.time); }, &read, &skipped);
  EXPECT_TRUE(status.is_ok()) << status.message();
  EXPECT_EQ(times, (std::vector<int64_t>{kDay - 700 * 86400, kDay - 20 * 86400, kDay}));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(skipped, 1u);

  EXPECT_TRUE(tarn::read_usage_log(log.dir() + "/none", [](const tarn::UsageLine&) {}, &read,
                                   &skipped).is_ok());
  EXPECT_EQ(read, 0u);
}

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
