// The operator's views under load: the dashboard page, the JSON status and
// the metrics text of a pool with 1 000 leases and 90 days of usage history,
// and reading the usage log back at start.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "fakes/fake_platform.h"
#include "platform/posix/posix_platform.h"
#include "report/dashboard.h"
#include "report/metrics_text.h"
#include "report/status_json.h"
#include "report/usage_history.h"
#include "usage/usage_log_reader.h"
#include "usage/utc_time.h"

namespace {

constexpr int64_t kNow = 1797084309;  // 2026-12-12T14:05:09Z

tarn::PoolSnapshot pool_of(std::size_t leases) {
  tarn::PoolSnapshot pool;
  pool.terms.token_count = static_cast<int32_t>(leases + leases / 10 + 8);
  pool.terms.maintenance_until = kNow + 200 * 86400;
  pool.terms.definition_text = "Office pool";
  for (std::size_t i = 0; i < leases; ++i) {
    tarn::TokenRecord record;
    record.set_token_id("WS-" + std::to_string(10000 + i));
    record.login = i % 7 == 0 ? "zoë.müller" : "user" + std::to_string(i);
    record.computer = "WS-" + std::to_string(10000 + i);
    record.ip = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
    record.app_version = "5.1";
    record.start_time = kNow - 3600 + static_cast<int64_t>(i);
    record.expire_time = record.start_time + 7200;
    pool.leases.push_back(record);
  }
  return pool;
}

// 90 days of office hours: leases granted in the morning up to a daily peak,
// refusals when the peak passes the capacity, expiries in the evening.
void fill_history(tarn::UsageHistory& history, std::size_t capacity) {
  const int64_t first_day = tarn::period_index(kNow, 86400) - 89;
  for (int64_t day = first_day; day <= tarn::period_index(kNow, 86400); ++day) {
    const std::size_t peak = capacity * (70 + static_cast<std::size_t>(day * 37 % 35)) / 100;
    std::size_t in_use = 0;
    for (int64_t hour = 7; hour < 19; ++hour) {
      const int64_t t = day * 86400 + hour * 3600;
      if (t > kNow) return;
      const std::size_t target = hour < 12 ? peak * static_cast<std::size_t>(hour - 6) / 5
                                           : peak * static_cast<std::size_t>(19 - hour) / 7;
      while (in_use < target && in_use < capacity) history.add({"grant", t, ++in_use, ""});
      if (target > capacity) history.add({"deny", t + 60, in_use, "pool_full"});
      while (in_use > target) history.add({"expire", t + 120, --in_use, ""});
      history.add({"renew", t + 300, in_use, ""});
    }
  }
}

class ReportFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State&) override {
    platform.clock.set(kNow);
    pool = pool_of(1000);
    fill_history(history, static_cast<std::size_t>(pool.terms.token_count) + 50);
    server.started_at = kNow - 86400;
    server.port = 8080;
    server.host_address = "anywhere";
  }

  tarn::FakePlatform platform;
  tarn::PoolSnapshot pool;
  tarn::UsageHistory history;
  tarn::ServerInfo server;
};

BENCHMARK_F(ReportFixture, Dashboard1000Leases90Days)(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tarn::UsageSummary usage = history.summary(kNow, pool.in_use());
    const std::string page = tarn::dashboard_page(server, pool, usage, platform);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_F(ReportFixture, StatusJson1000Leases)(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = tarn::status_json(server, pool, kNow);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
}

BENCHMARK_F(ReportFixture, Metrics90Days)(benchmark::State& state) {
  for (auto _ : state) {
    const tarn::UsageSummary usage = history.summary(kNow, pool.in_use());
    const std::string text = tarn::metrics_text(server, pool, usage, {}, kNow);
    benchmark::DoNotOptimize(text.data());
  }
}

// One lease event reaching the history (the work added to every grant).
BENCHMARK_F(ReportFixture, HistoryEvent)(benchmark::State& state) {
  tarn::LeaseEvent event;
  event.kind = tarn::LeaseEventKind::kRenewed;
  event.in_use = 500;
  event.time = kNow;
  for (auto _ : state) history.on_lease_event(event);
}

// Reading the usage log at start: lines of the real format, per second.
void BM_ReadUsageLog(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarn-bench-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::size_t lines = static_cast<std::size_t>(state.range(0));
  {
    std::ofstream out(dir / "usage-2026-12.log", std::ios::binary);
    for (std::size_t i = 0; i < lines; ++i) {
      out << "{\"seq\":" << i << ",\"time\":\"" << tarn::rfc3339_utc(kNow - 86400 + i % 86400)
          << "\",\"event\":\"renew\",\"token\":\"WS-" << i % 1000
          << "\",\"login\":\"user\",\"computer\":\"ws\",\"ip\":\"10.0.0.7\",\"version\":\"5.1\","
             "\"in_use\":"
          << i % 1000 << ",\"mac\":\"" << std::string(64, 'a') << "\"}\n";
    }
  }
  // The log directory of the POSIX platform, as the server reads it at start.
  ::setenv("TARN_STATE_DIR", dir.c_str(), 1);
  const std::unique_ptr<tarn::LogDirectory> directory = tarn::PosixPlatform().open_log_directory();
  for (auto _ : state) {
    tarn::UsageHistory history;
    std::size_t read = 0, skipped = 0;
    if (!tarn::read_usage_log(*directory, [&](const tarn::UsageLine& l) { history.add(l); },
                              &read, &skipped).is_ok()) {
      state.SkipWithError("the usage log cannot be read");
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines));
  ::unsetenv("TARN_STATE_DIR");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadUsageLog)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
