// Cost of saving the state and of granting a lease as the pool fills: with
// 10, 1 000 and 10 000 records held, on the in-memory store (formatting,
// digest and scramble only) and on the POSIX file store (plus the atomic,
// flushed write to disk, in a temporary state directory). Renewing and
// granting with and without the load harness's policy of 50 rules in force,
// and an etcd store's copy taking a renewal from its watch, with and without
// a policy counted.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fakes/fake_platform.h"
#include "fakes/temp_state_dir.h"
#include "fakes/test_server.h"
#include "platform/posix/posix_platform.h"
#include "pool/policy_text.h"
#include "pool/state_text.h"
#include "store/etcd/pool_copy.h"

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

// The load harness's policy: 50 rules its clients pass, all checked on a grant.
std::shared_ptr<const tarn::Policy> harness_policy() {
  auto policy = std::make_shared<tarn::Policy>();
  std::string error;
  const std::filesystem::path file =
      std::filesystem::path(__FILE__).parent_path() / "load" / "policy50.policy";
  if (!tarn::read_policy_file(file.string(), policy.get(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return policy;
}

// Renewals rotating over 1 000 held leases on the in-memory store (arg 1:
// with the policy in force). A renewal never runs the policy, so both should
// cost the same.
void BM_RenewLease(benchmark::State& state) {
  FakeStore store;
  SilentLog log;
  auto data = std::make_unique<TestServer>(store.platform, log);
  // Room beyond the leases, as the load harness has: the policy's
  // reservations keep some tokens free.
  tarn::PoolTerms terms;
  terms.token_count = 10000;
  if (!data->core.pool().install_terms(terms).is_ok()) state.SkipWithError("no terms");
  if (state.range(0)) data->core.pool().set_policy(harness_policy());
  std::vector<std::string> grants;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = "L" + std::to_string(i);
    grants.push_back(
        data->core.pool().acquire_lease({id, "bench", "127.0.0.1", "ws", "1"}).text);
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const tarn::LeaseReply reply = data->core.pool().renew_lease(grants[next++ % grants.size()]);
    if (reply.outcome != tarn::LeaseOutcome::kRenewed) state.SkipWithError("not renewed");
  }
}
BENCHMARK(BM_RenewLease)->Arg(0)->Arg(1);

// A grant that replaces one of 1 000 held leases (arg 1: the policy in force).
void BM_AcquireUnderPolicy(benchmark::State& state) {
  FakeStore store;
  SilentLog log;
  auto data = filled_pool(store.platform, log, 999);
  tarn::PoolTerms terms;
  terms.token_count = 10000;
  if (!data->core.pool().install_terms(terms).is_ok()) state.SkipWithError("no terms");
  if (state.range(0)) data->core.pool().set_policy(harness_policy());
  const tarn::LeaseRequest request{"bench", "bench", "127.0.0.1", "ws", "1"};
  for (auto _ : state) {
    if (data->core.pool().acquire_lease(request).outcome != tarn::LeaseOutcome::kGranted) {
      state.SkipWithError("refused");
    }
  }
}
BENCHMARK(BM_AcquireUnderPolicy)->Arg(0)->Arg(1);

// An etcd store's copy of 1 000 leases taking one renewal from its watch (a
// new expiry under the same key), after a grant under the policy made it
// count the leases (arg 1) or with no policy (arg 0).
void BM_PoolCopyRenewal(benchmark::State& state) {
  const std::string prefix = "/tarn/bench/";
  tarn::PoolCopy copy(prefix);
  std::vector<tarn::EtcdKeyValue> kvs;
  std::vector<tarn::TokenRecord> records;
  for (int i = 0; i < 1000; ++i) {
    tarn::TokenRecord record;
    record.set_token_id("L" + std::to_string(i));
    record.login = "bench";
    record.computer = "ws";
    record.ip = "127.0.0.1";
    record.app_version = "1";
    record.start_time = 1797084309;
    record.expire_time = record.start_time + 7200;
    records.push_back(record);
    kvs.push_back({prefix + "lease/" + record.token_id, tarn::format_record_text(record), i + 2,
                   i + 2, 0});
  }
  copy.reset(kvs, 1001);
  if (state.range(0)) {
    tarn::ChangeScope grant;
    grant.kind = tarn::ChangeScope::Kind::kLeaseAndRoom;
    grant.token_id = "new";
    grant.policy = harness_policy();
    copy.view({grant}, 1797084309, 100);
  }
  int64_t revision = 1002;
  std::size_t next = 0;
  for (auto _ : state) {
    tarn::TokenRecord& record = records[next++ % records.size()];
    record.expire_time += 900;
    tarn::EtcdWatchEvent event;
    event.kv = {prefix + "lease/" + record.token_id, tarn::format_record_text(record), 2,
                revision++, 0};
    copy.apply(event);
  }
}
BENCHMARK(BM_PoolCopyRenewal)->Arg(0)->Arg(1);

BENCHMARK_TEMPLATE(BM_SaveState, FakeStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_SaveState, PosixStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_AcquireLease, FakeStore)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK_TEMPLATE(BM_AcquireLease, PosixStore)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
