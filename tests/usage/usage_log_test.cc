// The usage log as the pool's observer, on the fake platform: lines in the
// order of the events, monthly files, a chain that goes on across files and
// runs, and a directory that refuses writes for a while.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/pool.h"
#include "pool/pool_definition.h"
#include "usage/usage_chain.h"
#include "usage/usage_log.h"

namespace tarn {
namespace {

// A 32-byte key made of one repeated byte.
const std::string kKey(32, '\x5a');

class UsageLogTest : public ::testing::Test {
 protected:
  UsageLogTest() {
    tarn::install_pool_definition();
    // Ten minutes before the month changes: 1798761000 + 600 = 1798761600, which the entry test
    // maps to the first second of the next month's file.
    platform_.clock.set(1798761000);  // 2026-12-31T23:50:00Z
    tarn::PoolTerms terms;
    // A single token, so a second acquire while the first lease is held is refused with pool_full.
    terms.token_count = 1;
    terms.maintenance_until = 1924905600;
    EXPECT_TRUE(pool_.install_terms(terms).is_ok());
  }

  // Each call makes a fresh UsageLog over the same fake directory, which stands for a new run of
  // the server.
  std::unique_ptr<tarn::UsageLog> open_log() {
    auto usage = std::make_unique<tarn::UsageLog>(platform_.open_log_directory(), kKey, log_,
                                                  platform_);
    return usage;
  }

  // Checks every log file the fake platform holds, as one chain that must begin at entry 1.
  tarn::ChainReport check() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : platform_.log_names()) {
      files.emplace_back(name, platform_.log_file(name));
    }
    return tarn::check_chain(kKey, files, true);
  }

  std::vector<std::string> lines(const std::string& file) {
    std::vector<std::string> out;
    const std::string content = platform_.log_file(file);
    std::size_t start = 0;
    while (start < content.size()) {
      const std::size_t end = content.find('\n', start);
      out.push_back(content.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  tarn::FakePlatform platform_;
  RecordingLog log_;
  // Declaration order is construction order: store_ needs *state_ and log_, and pool_ needs
  // store_, so these members must stay in this order.
  std::unique_ptr<tarn::StateStore> state_ = platform_.open_state_store("pool");
  tarn::EmbeddedStore store_{*state_, log_};
  tarn::Pool pool_{store_, platform_};
};

TEST_F(UsageLogTest, EventsInOrderAcrossAMonthAndARestart) {
  std::string grant;
  {
    auto usage = open_log();
    // The start entry is written before the log observes the pool, so it takes seq 1.
    usage->server_started({}, 0);
    pool_.add_observer(usage.get());
    grant = pool_.acquire_lease({"PC-7", "ann", "10.0.0.7", "pc7", "2.1"}).text;
    EXPECT_EQ(pool_.acquire_lease({"PC-8", "bob", "10.0.0.8", "pc8", "2.1"}).text, "NO TOKEN");
    platform_.clock.advance(600);  // into 2027
    EXPECT_EQ(pool_.renew_lease(grant).text, "OK");
    EXPECT_EQ(pool_.release_lease(grant, "10.0.0.1").text, "OK");
    usage->server_stopped({}, 0);
    // The fake files are read only after a flush.
    usage->flush();
  }
  const std::vector<std::string> december = lines("usage-2026-12.log");
  const std::vector<std::string> january = lines("usage-2027-01.log");
  ASSERT_EQ(december.size(), 3u);
  ASSERT_EQ(january.size(), 3u);
  // December gets seq 1 to 3 (start, grant, deny) and January seq 4 to 6 (renew, release, stop).
  EXPECT_EQ(december[0].rfind(R"({"seq":1,"time":"2026-12-31T23:50:00Z","event":"start")", 0), 0u);
  EXPECT_EQ(december[1].rfind(R"({"seq":2,"time":"2026-12-31T23:50:00Z","event":"grant","token":"PC-7","login":"ann")", 0), 0u);
  EXPECT_NE(december[2].find(R"("event":"deny","token":"PC-8")"), std::string::npos);
  EXPECT_NE(december[2].find(R"("reason":"pool_full")"), std::string::npos);
  EXPECT_EQ(january[0].rfind(R"({"seq":4,"time":"2027-01-01T00:00:00Z","event":"renew")", 0), 0u);
  EXPECT_NE(january[1].find(R"("event":"release","token":"PC-7")"), std::string::npos);
  EXPECT_NE(january[1].find(R"("in_use":0)"), std::string::npos);
  EXPECT_NE(january[2].find(R"("event":"stop")"), std::string::npos);
  EXPECT_TRUE(check().intact) << check().problem;

  // The next run goes on with seq 7 and the last MAC.
  {
    // The new log reads back the last seq and MAC from January's file and goes on from there.
    auto usage = open_log();
    usage->server_started({}, 0);
    usage->flush();
  }
  ASSERT_EQ(lines("usage-2027-01.log").size(), 4u);
  EXPECT_EQ(lines("usage-2027-01.log")[3].rfind(R"({"seq":7,)", 0), 0u);
  const tarn::ChainReport report = check();
  EXPECT_TRUE(report.intact) << report.problem;
  EXPECT_EQ(report.entries, 7u);
}

TEST_F(UsageLogTest, RefusedWritesAreReportedOnceAndWrittenLater) {
  auto usage = open_log();
  pool_.add_observer(usage.get());
  // Grant and renew both fail to be written, yet only one error is logged for the two flushes.
  platform_.fail_log_writes = true;
  const std::string grant = pool_.acquire_lease({"PC-7", "ann", "10.0.0.7", "pc7", "2.1"}).text;
  ASSERT_NE(grant, "NO TOKEN");
  usage->flush();
  EXPECT_EQ(pool_.renew_lease(grant).text, "OK");
  usage->flush();
  EXPECT_TRUE(platform_.log_names().empty());
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_EQ(log_.priorities[0], dlib::LERROR.priority);
  EXPECT_NE(log_.messages[0].find("The usage log cannot be written: cannot open memory-log:"),
            std::string::npos)
      << log_.messages[0];

  platform_.fail_log_writes = false;
  EXPECT_EQ(pool_.release_lease(grant, "10.0.0.1").text, "OK");
  usage->flush();
  // Once writes work again, the held grant and renew are written together with the release: three
  // lines, still chained.
  EXPECT_EQ(lines("usage-2026-12.log").size(), 3u);
  EXPECT_TRUE(check().intact) << check().problem;
  ASSERT_EQ(log_.messages.size(), 2u);
  EXPECT_EQ(log_.messages[1], "The usage log is written again.");
}

TEST_F(UsageLogTest, ALineCutOffByACrashIsEndedAndTheChainGoesOn) {
  {
    auto usage = open_log();
    usage->server_started({}, 0);
    usage->flush();
  }
  // Leaves a partial entry without a "\n", as a crash in the middle of a write would.
  ASSERT_TRUE(platform_.append_log("usage-2026-12.log", "{\"seq\":2,\"ti").is_ok());
  {
    auto usage = open_log();
    usage->server_started({}, 0);
    usage->flush();
  }
  const std::vector<std::string> written = lines("usage-2026-12.log");
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[1], "{\"seq\":2,\"ti");
  // The cut line does not count, so the next run reuses seq 2 and writes it on a line of its own.
  EXPECT_EQ(written[2].rfind(R"({"seq":2,)", 0), 0u);
  // The cut line is reported; the entry after it continues the chain.
  EXPECT_EQ(check().problem, "usage-2026-12.log line 2: inserted (not a usage log entry)");
}

// A copy that the operator keeps beside the log (its name sorts after every
// month) is not the log: the chain goes on from the newest month.
TEST_F(UsageLogTest, TheChainGoesOnFromTheMonthFilesNotFromACopyBesideThem) {
  {
    auto usage = open_log();
    usage->server_started({}, 0);
    usage->flush();
  }
  std::string copy, mac;
  // The copy is sealed from an empty previous MAC with seq 50; if the next run chained from it,
  // the next line would not begin with seq 2.
  ASSERT_TRUE(tarn::seal_entry(kKey, "", R"({"seq":50,"time":"2026-12-31T23:50:00Z","event":"stop")",
                               &copy, &mac).is_ok());
  ASSERT_TRUE(platform_.append_log("usage-old.log", copy).is_ok());
  {
    auto usage = open_log();
    usage->server_started({}, 0);
    usage->flush();
  }
  const std::vector<std::string> written = lines("usage-2026-12.log");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].rfind(R"({"seq":2,)", 0), 0u) << written[1];
  // The copy itself is left untouched.
  EXPECT_EQ(platform_.log_file("usage-old.log"), copy);
}

}  // namespace
}  // namespace tarn
