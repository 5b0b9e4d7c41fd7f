// Cost of saving the state and of granting a lease as the pool fills: with
// 10, 1 000 and 10 000 records held, on the in-memory store (formatting,
// digest and scramble only) and on the POSIX file store (plus the atomic,
// flushed write to disk, in a temporary state directory).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "fakes/fake_platform.h"
#include "fakes/temp_state_dir.h"
#include "fakes/test_server.h"
#include "platform/posix/posix_platform.h"

namespace {

class SilentLog : public tarn::Log {
 public:
  SilentLog() : tarn::Log(dlib::LINFO.priority) {}
  void log(const char*, const dlib::log_level&) override {}
};

// A pool holding `held` records with room for one more.
std::unique_ptr<TestServer> filled_pool(tarn::Platform& platform, tarn::Log& log, int held) {
  auto data = std::make_unique<TestServer>(platform, log);
  data->local.set_port(8080);
  data->local.set_address(tarn::kAnyAddress);
  tarn::PoolTerms terms;
  terms.token_count = held + 1;
  if (!data->core.pool().install_terms(terms).is_ok()) {
    std::fprintf(stderr, "the terms cannot be installed\n");
    std::abort();
  }
  char id[16];
  for (int i = 0; i < held; ++i) {
    std::snprintf(id, sizeof id, "c%07d", i);
    data->core.pool().acquire_lease({id, std::string("user.") + id, "10.0.12.34",
                                std::string("WS-") + id, "2.1.0"});
  }
  return data;
}

struct FakeStore {
  tarn::FakePlatform platform;
};

struct PosixStore {
  TempStateDir dir;
  tarn::PosixPlatform platform;
};

template <class Store>
void BM_SaveState(benchmark::State& state) {
  Store store;
  SilentLog log;
  auto data = filled_pool(store.platform, log, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!data->local.save().is_ok()) state.SkipWithError("save_state failed");
  }
  std::string value;
  if (!store.platform.open_state_store(data->local.key_id())->read(&value).is_ok()) {
    state.SkipWithError("the stored value cannot be read");
  }
  state.counters["value_bytes"] = static_cast<double>(value.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.size()));
}

// Each grant replaces the previous grant of the same id, so the pool keeps
// its size: a sweep over every record, a replacement, an append, a save.
template <class Store>
void BM_AcquireLease(benchmark::State& state) {
  Store store;
  SilentLog log;
  const int held = static_cast<int>(state.range(0));
  auto data = filled_pool(store.platform, log, held - 1);
  const tarn::LeaseRequest request{"bench", "user.bench", "10.0.12.34", "WS-bench", "2.1.0"};
  for (auto _ : state) {
    if (data->core.pool().acquire_lease(request).outcome != tarn::LeaseOutcome::kGranted) {
      state.SkipWithError("refused");
    }
  }
  tarn::PoolSnapshot pool;
  if (!data->core.pool().snapshot(&pool, false).is_ok() ||
      static_cast<int>(pool.leases.size()) != held) {
    state.SkipWithError("pool size changed");
  }
}

BENCHMARK_TEMPLATE(BM_SaveState, FakeStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_SaveState, PosixStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_AcquireLease, FakeStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_AcquireLease, PosixStore)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
