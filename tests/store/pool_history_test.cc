// The pool's history in etcd: merges of several servers at once add their
// denials and keep the larger peak, old periods go, and two real servers'
// dashboards show the same peak and denials for the same hour.
#include "store/etcd/etcd_history.h"

#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/etcd_cluster.h"
#include "store/tarn_process.h"

namespace {

using namespace tarn_process;

constexpr int64_t kHour = tarn::PoolHistory::kHour;
constexpr int64_t kToday = 1797033600;  // 2026-12-12T00:00:00Z

TEST(EtcdHistoryTest, MergesAtOnceAddDenialsKeepThePeakAndOldPeriodsGo) {
  EtcdCluster cluster(1);
  ASSERT_TRUE(cluster.ready()) << cluster.why_not_ready();
  // Four servers merge into one period at once, so that each loses the
  // compare to another again and again.
  constexpr int kServers = 4, kMerges = 10;
  std::vector<std::unique_ptr<tarn::EtcdHistory>> servers;
  for (int s = 0; s < kServers; ++s)
    servers.push_back(std::make_unique<tarn::EtcdHistory>(cluster.address("office")));
  const int64_t hour = kToday + 9 * kHour;
  std::vector<std::thread> writers;
  for (int s = 0; s < kServers; ++s) {
    writers.emplace_back([&, s] {
      for (int i = 0; i < kMerges; ++i) {
        const tarn::PeriodTally tally{hour, static_cast<std::size_t>(s * kMerges + i), 1};
        const tarn::Status merged = servers[s]->merge(kHour, {tally});
        EXPECT_TRUE(merged.is_ok()) << merged.message();
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::vector<tarn::PeriodTally> read;
  ASSERT_TRUE(servers[0]->read(kHour, hour, &read).is_ok());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].start, hour);
  EXPECT_EQ(read[0].peak, static_cast<std::size_t>(kServers * kMerges - 1));
  EXPECT_EQ(read[0].denials, static_cast<std::size_t>(kServers * kMerges));

  // A period three days on: the first one is no longer kept.
  ASSERT_TRUE(servers[1]->merge(kHour, {{hour + 73 * kHour, 1, 0}}).is_ok());
  ASSERT_TRUE(servers[0]->read(kHour, 0, &read).is_ok());
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].start, hour + 73 * kHour);
}

// The value of a dashboard tile, or -1.
long tile(const std::string& page, const std::string& label) {
  const std::size_t at = page.find(label);
  if (at == std::string::npos) return -1;
  std::smatch number;
  const std::string rest = page.substr(at, 400);
  if (!std::regex_search(rest, number, std::regex(">([0-9]+)<"))) return -1;
  return std::stol(number[1]);
}

TEST(EtcdHistoryTest, TwoServersDashboardsShowThePoolsPeakAndDenials) {
  EtcdCluster cluster(1);
  ASSERT_TRUE(cluster.ready()) << cluster.why_not_ready();
  TarnState states[2];
  std::string output;
  for (const TarnState& state : states) {
    ASSERT_EQ(state.run({"--store", cluster.address_text("office")}, &output), 0) << output;
  }
  const std::string pool_file = states[0].dir() + "/../office.pool";
  std::ofstream(pool_file) << "tokens = 3\nmaintenance = 2030-12-31\n";
  ASSERT_EQ(states[0].run({"--install-pool", pool_file}, &output), 0) << output;
  TarnServer a(states[0]), b(states[1]);
  ASSERT_TRUE(a.serving());
  ASSERT_TRUE(b.serving());

  // Three held (two granted by a, one by b), then two refused at a and
  // three at b: the pool's peak is 3 and it refused 5.
  EXPECT_GT(acquire(a.port(), "PC-1").size(), 8u);
  EXPECT_GT(acquire(b.port(), "PC-2").size(), 8u);
  EXPECT_GT(acquire(a.port(), "PC-3").size(), 8u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(acquire(a.port(), "A-" + std::to_string(i)), "NO TOKEN");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(acquire(b.port(), "B-" + std::to_string(i)), "NO TOKEN");

  // Each server stores its figures within a few seconds; wait (bounded)
  // until both dashboards show them.
  const std::string request = "GET /dashboard HTTP/1.1\r\nHost: t\r\n\r\n";
  std::string pages[2];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pages[0] = body_of(a.port(), request);
    pages[1] = body_of(b.port(), request);
    const bool same = tile(pages[0], "Denied today") == 5 && tile(pages[1], "Denied today") == 5;
    if (same || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (const std::string& page : pages) {
    EXPECT_EQ(tile(page, "Peak, 48 h"), 3) << page.substr(0, 2000);
    EXPECT_EQ(tile(page, "Denied today"), 5);
    EXPECT_EQ(tile(page, "Denied, 90 days"), 5);
  }
}

}  // namespace
