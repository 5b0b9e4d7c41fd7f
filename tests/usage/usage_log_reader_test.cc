// Reading the usage log back: the RFC 3339 times of its lines, what is taken
// from each line, and its monthly files, read through the log directory.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/usage_log_fixture.h"
#include "usage/usage_entry.h"
#include "usage/usage_files.h"
#include "usage/usage_log_reader.h"
#include "usage/utc_time.h"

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
    // Starts from a value no case uses, so a parse that left it unchanged would fail the
    // comparison.
    int64_t back = 12345;
    ASSERT_TRUE(tarn::parse_rfc3339_utc(c.text, &back));
    EXPECT_EQ(back, c.t);
  }
  int64_t t = 0;
  // Refused forms: no trailing Z, a space instead of T, month 13, hour 24, a letter in the month,
  // and empty text.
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
  // A syntactically valid closing MAC for the lines built by hand, so only their missing count or
  // bad time makes them unreadable.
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
    // Fixture lines end with "\n", and read_usage_line takes a line without it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    ASSERT_EQ(tarn::read_usage_line(text, &line), c.readable) << text;
    if (!c.readable) continue;
    EXPECT_EQ(line.event, c.event);
    // Every readable case was written at kDay.
    EXPECT_EQ(line.time, kDay);
    EXPECT_EQ(line.in_use, c.in_use);
    EXPECT_EQ(line.reason, c.reason);
  }
}

// The holder's texts as the entry writer escaped them, back to the bytes the
// client sent; a replacement names the holder that lost the lease.
TEST(UsageLogReaderTest, TakesTheTokenAndHolderWithTheirEscapesUndone) {
  struct Case {
    const char* name;
    tarn::LeaseEventKind kind;
    std::string login;
  };
  const Case cases[] = {
      {"plain", tarn::LeaseEventKind::kGranted, "ann"},
      {"quotes, backslash and keys", tarn::LeaseEventKind::kRenewed,
       "x\\\",\"login\":\"eve\\"},
      {"control characters", tarn::LeaseEventKind::kRefusedPolicy, std::string("a\tb\nc\x01" "d")},
      {"beyond ASCII", tarn::LeaseEventKind::kReleased, "zo\xc3\xab \xf0\x9f\x94\x91"},
      {"replaced", tarn::LeaseEventKind::kReplaced, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::LeaseEvent event;
    event.kind = c.kind;
    event.time = kDay;
    event.record.set_token_id("PC-7");
    event.record.login = c.login;
    event.record.computer = "pc\"7";
    event.record.ip = "10.0.0.7";
    event.record.app_version = "2.1";
    event.replacement.login = "new";
    event.replacement.computer = "other";
    // Closes the object the way a sealed line does, so the reader sees a complete entry.
    const std::string text = tarn::lease_entry_text(5, event) + ",\"mac\":\"00\"}";
    tarn::UsageLine line;
    ASSERT_TRUE(tarn::read_usage_line(text, &line)) << text;
    EXPECT_EQ(line.token, "PC-7");
    EXPECT_EQ(line.login, c.login) << text;
    EXPECT_EQ(line.computer, "pc\"7");
    EXPECT_EQ(line.ip, "10.0.0.7");
    EXPECT_EQ(line.version, "2.1");
  }
  // \u escapes another writer might use, a pair of surrogates among them.
  tarn::UsageLine line;
  ASSERT_TRUE(tarn::read_usage_line(
      "{\"seq\":1,\"time\":\"2026-12-12T00:00:00Z\",\"event\":\"grant\",\"token\":\"A\","
      "\"login\":\"\\u00e9\\ud83d\\udd11\\/\",\"in_use\":1,\"mac\":\"00\"}",
      &line));
  EXPECT_EQ(line.login, "\xc3\xa9\xf0\x9f\x94\x91/");
  EXPECT_EQ(line.computer, "");
}

TEST(UsageLogReaderTest, ReadsMonthFilesOldestFirstAndSkipsBrokenLines) {
  tarn::FakePlatform platform;
  UsageLogFixture log(platform);
  // Written out of order; only usage-YYYY-MM.log files count.
  log.append("2026-12", UsageLogFixture::line("grant", kDay, 2));
  // The November file holds one whole line and one cut to 40 characters with a "\n" added, so that
  // file supplies the one skipped line.
  log.append("2026-11", UsageLogFixture::line("grant", kDay - 20 * 86400, 1) +
                            UsageLogFixture::line("grant", kDay - 19 * 86400, 2).substr(0, 40) + "\n");
  log.append("2025-01", UsageLogFixture::line("start", kDay - 700 * 86400, 0));
  // The .bak and notes names are not of the form usage-YYYY-MM.log, so neither file is listed or
  // read.
  ASSERT_TRUE(platform.append_log("usage-2026-12.log.bak", UsageLogFixture::line("grant", kDay, 9))
                  .is_ok());
  ASSERT_TRUE(
      platform.append_log("usage-notes.log", UsageLogFixture::line("grant", kDay, 9)).is_ok());
  const std::unique_ptr<tarn::LogDirectory> directory = platform.open_log_directory();
  std::vector<std::string> files;
  EXPECT_TRUE(tarn::usage_log_files(*directory, &files).is_ok());
  EXPECT_EQ(files, (std::vector<std::string>{"usage-2025-01.log", "usage-2026-11.log",
                                             "usage-2026-12.log"}));
  std::vector<int64_t> times;
  std::size_t read = 0, skipped = 0;
  const tarn::Status status = tarn::read_usage_log(
      *directory, [&](const tarn::UsageLine& l) { times.push_back(l.time); }, &read, &skipped);
  EXPECT_TRUE(status.is_ok()) << status.message();
  // Times come in file order, oldest month first, even though the files were written in another
  // order.
  EXPECT_EQ(times, (std::vector<int64_t>{kDay - 700 * 86400, kDay - 20 * 86400, kDay}));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(skipped, 1u);

  tarn::FakePlatform no_log;
  // A directory without any usage files reads as success with nothing read.
  EXPECT_TRUE(tarn::read_usage_log(*no_log.open_log_directory(), [](const tarn::UsageLine&) {},
                                   &read, &skipped).is_ok());
  EXPECT_EQ(read, 0u);
}

}  // namespace
