// The operator's views under load: the dashboard page, the JSON status and
// the metrics text of a pool with 1 000 leases and 90 days of usage history,
// reading the usage log back at start, and the table of who used the tokens
// over 30 days of an office's usage log.
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "fakes/fake_platform.h"
#include "pool/policy_text.h"
#include "platform/posix/posix_platform.h"
#include "report/dashboard.h"
#include "report/metrics_text.h"
#include "report/lease_spans.h"
#include "report/status_json.h"
#include "report/use_card.h"
#include "report/use_json.h"
#include "report/use_table.h"
#include "report/usage_history.h"
#include "usage/usage_entry.h"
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

// 30 days of an office: `grants` leases a day among 400 logins, granted
// between 07:00 and 18:00 UTC, held 30 minutes to 4.5 hours with a renewal
// every 300 seconds, then released; every 20th request refused. The events
// in time order, as the pool tells them and the usage log holds them.
std::vector<tarn::LeaseEvent> office_month(std::size_t grants) {
  std::vector<tarn::LeaseEvent> events;
  const int64_t first_day = tarn::period_index(kNow, 86400) - 29;
  std::size_t n = 0;
  for (int64_t day = first_day; day <= tarn::period_index(kNow, 86400); ++day) {
    for (std::size_t i = 0; i < grants; ++i, ++n) {
      const int64_t start = day * 86400 + 7 * 3600 + static_cast<int64_t>(i * 11 * 3600 / grants);
      if (start > kNow) break;
      tarn::LeaseEvent event;
      event.record.set_token_id("WS-" + std::to_string(n % 100000));
      event.record.login = "user" + std::to_string(n * 7919 % 400);
      event.record.computer = "WS-" + std::to_string(n * 7919 % 400);
      event.record.ip = "10.0.1." + std::to_string(n * 7919 % 250 + 1);
      event.record.app_version = "5.1";
      event.record.start_time = start;
      event.kind = n % 20 == 0 ? tarn::LeaseEventKind::kRefusedPoolFull
                               : tarn::LeaseEventKind::kGranted;
      event.time = start;
      events.push_back(event);
      if (event.kind != tarn::LeaseEventKind::kGranted) continue;
      const int64_t end = std::min(kNow, start + 1800 + static_cast<int64_t>(n * 37 % 240) * 60);
      event.kind = tarn::LeaseEventKind::kRenewed;
      for (int64_t t = start + 300; t < end; t += 300) {
        event.time = t;
        events.push_back(event);
      }
      if (end == kNow) continue;
      event.kind = tarn::LeaseEventKind::kReleased;
      event.time = end;
      events.push_back(event);
    }
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const tarn::LeaseEvent& a, const tarn::LeaseEvent& b) { return a.time < b.time; });
  return events;
}

// Reading 30 days of an office's usage log at start into the charts and the
// table of who used the tokens (arg: grants a day).
void BM_ReadOfficeMonth(benchmark::State& state) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tarn-bench-office-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<tarn::LeaseEvent> events = office_month(static_cast<std::size_t>(state.range(0)));
  {
    std::ofstream out(dir / "usage-2026-12.log", std::ios::binary);
    uint64_t seq = 0;
    for (const tarn::LeaseEvent& event : events) {
      out << tarn::lease_entry_text(++seq, event) << ",\"mac\":\"" << std::string(64, 'a') << "\"}\n";
    }
  }
  ::setenv("TARN_STATE_DIR", dir.c_str(), 1);
  const std::unique_ptr<tarn::LogDirectory> directory = tarn::PosixPlatform().open_log_directory();
  for (auto _ : state) {
    tarn::UsageHistory history;
    tarn::LeaseSpans spans;
    std::size_t read = 0, skipped = 0;
    if (!tarn::read_usage_log(*directory,
                              [&](const tarn::UsageLine& l) {
                                history.add(l);
                                spans.add(l);
                              },
                              &read, &skipped).is_ok()) {
      state.SkipWithError("the usage log cannot be read");
    }
    benchmark::DoNotOptimize(read);
  }
  state.counters["lines"] = static_cast<double>(events.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
  ::unsetenv("TARN_STATE_DIR");
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadOfficeMonth)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// What a page load adds: the table of who used the tokens from the spans of
// 30 days of an office, as the dashboard's card and as the JSON document
// (arg: grants a day), with a policy of four groups.
class UseTableFixture : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    const std::vector<tarn::LeaseEvent> events = office_month(static_cast<std::size_t>(state.range(0)));
    lines = events.size();
    for (const tarn::LeaseEvent& event : events) spans.on_lease_event(event);
    auto parsed = std::make_shared<tarn::Policy>();
    std::string error;
    tarn::parse_policy("office.policy",
                       "group a = login user1* user2*\ngroup b = login user3*\n"
                       "group c = computer WS-1*\ngroup d = address 10.0.1.0/25\n",
                       parsed.get(), &error);
    policy = parsed;
  }

  tarn::LeaseSpans spans;
  std::shared_ptr<const tarn::Policy> policy;
  std::size_t lines = 0;
};

BENCHMARK_DEFINE_F(UseTableFixture, Card)(benchmark::State& state) {
  std::size_t rows = 0;
  for (auto _ : state) {
    const tarn::UseTable table = tarn::use_table(spans.records(kNow), policy, {}, kNow);
    std::string card;
    tarn::append_use_card(card, table);
    rows = table.logins.size();
    benchmark::DoNotOptimize(card.data());
  }
  state.counters["log_lines"] = static_cast<double>(lines);
  state.counters["logins"] = static_cast<double>(rows);
}
BENCHMARK_REGISTER_F(UseTableFixture, Card)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(UseTableFixture, Json)(benchmark::State& state) {
  for (auto _ : state) {
    const std::string json =
        tarn::use_json(tarn::use_table(spans.records(kNow), policy, {}, kNow), kNow);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK_REGISTER_F(UseTableFixture, Json)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One lease event reaching the spans (the work added to every grant and renewal).
BENCHMARK_DEFINE_F(UseTableFixture, RenewalEvent)(benchmark::State& state) {
  tarn::LeaseEvent event;
  event.kind = tarn::LeaseEventKind::kRenewed;
  event.record.set_token_id("WS-1");
  event.time = kNow;
  for (auto _ : state) spans.on_lease_event(event);
}
BENCHMARK_REGISTER_F(UseTableFixture, RenewalEvent)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
