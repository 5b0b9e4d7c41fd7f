// The embedded store: concurrent changes share writes, a change is answered
// only once a write covered it, a failed write undoes what it would have
// covered, and a stored value that cannot be loaded is never overwritten.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/pool.h"
#include "pool/state_codec.h"

namespace tarn {
namespace {

using tarn::LeaseOutcome;

constexpr int64_t kT0 = 1700000000;

// A state store that counts its writes, takes a while for each (so that
// concurrent changes queue up behind it), and keeps the last state it was
// given, decoded, so a test can see what a write covered.
class SlowCountingStore : public tarn::StateStore {
 public:
  tarn::Status claim() override { return tarn::Status::ok(); }
  tarn::Status read(std::string*) override { return tarn::Status::not_found("nothing"); }
  tarn::Status write(const std::string& value) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tarn::StoredState state;
    EXPECT_TRUE(tarn::decode_state(value, &state));
    std::lock_guard<std::mutex> lock(mutex);
    ++writes;
    written = state;
    return tarn::Status::ok();
  }
  tarn::Status remove() override { return tarn::Status::ok(); }
  tarn::Status keep_damaged(const std::string&, std::string*) override {
    return tarn::Status::ok();
  }
  std::string location() const override { return "slow store"; }

  std::mutex mutex;
  int writes = 0;
  tarn::StoredState written;  // as of the last completed write
};

// Starts `count` threads that each run `work(i)` as close to together as the
// scheduler allows, and joins them.
template <typename Work>
void run_together(int count, Work work) {
  std::mutex mutex;
  std::condition_variable go;
  bool started = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        go.wait(lock, [&] { return started; });
      }
      work(i);
    });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    started = true;
  }
  go.notify_all();
  for (std::thread& thread : threads) thread.join();
}

TEST(EmbeddedStoreTest, ConcurrentRenewalsShareWritesAndEachIsAnsweredAfterAWriteCoveredIt) {
  constexpr int kClients = 50;
  tarn::FakePlatform platform;
  platform.clock.set(kT0);
  RecordingLog log;
  SlowCountingStore state;
  tarn::EmbeddedStore store(state, log);
  ASSERT_TRUE(store.load().is_ok());
  tarn::Pool pool(store, platform);
  tarn::PoolTerms terms;
  terms.token_count = kClients;
  ASSERT_TRUE(pool.install_terms(terms).is_ok());
  std::vector<std::string> grants(kClients);
  for (int i = 0; i < kClients; ++i) {
    const tarn::LeaseReply reply =
        pool.acquire_lease({"c" + std::to_string(i), "l", "ip", "pc", "1"});
    ASSERT_EQ(reply.outcome, LeaseOutcome::kGranted);
    grants[i] = reply.text;
  }
  platform.clock.advance(60);  // every renewal moves its expiry to kT0 + 60 + 900
  const int writes_before = state.writes;

  std::atomic<int> renewed{0};
  std::atomic<int> uncovered{0};
  run_together(kClients, [&](int i) {
    if (pool.renew_lease(grants[i]).outcome != LeaseOutcome::kRenewed) return;
    ++renewed;
    // The reply is due only now: a completed write must already hold it.
    std::lock_guard<std::mutex> lock(state.mutex);
    const tarn::PoolState& written = state.written.pool;
    const std::ptrdiff_t at = written.find("c" + std::to_string(i));
    if (at < 0 || written.leases[at].expire_time != kT0 + 60 + 900) ++uncovered;
  });

  EXPECT_EQ(renewed.load(), kClients);
  EXPECT_EQ(uncovered.load(), 0);
  const int writes = state.writes - writes_before;
  EXPECT_GE(writes, 1);
  EXPECT_LT(writes, kClients) << "every renewal wrote on its own";
}

// With every write failing, nothing is granted or acknowledged; once writes
// work again, the store holds exactly what was acknowledged.
TEST(EmbeddedStoreTest, FailingWritesGrantNothingAndTheStoreHoldsExactlyWhatWasAcknowledged) {
  tarn::FakePlatform platform;
  platform.clock.set(kT0);
  RecordingLog log;
  auto state = platform.open_state_store("pool");
  tarn::EmbeddedStore store(*state, log);
  ASSERT_TRUE(store.load().is_ok());
  tarn::Pool pool(store, platform);
  tarn::PoolTerms terms;
  terms.token_count = 10;
  ASSERT_TRUE(pool.install_terms(terms).is_ok());
  const std::string kept = pool.acquire_lease({"kept", "l", "ip", "pc", "1"}).text;
  ASSERT_FALSE(kept.empty());

  platform.fail_all_writes = true;
  std::atomic<int> answered{0};
  run_together(8, [&](int i) {
    const tarn::LeaseReply reply = pool.acquire_lease({"f" + std::to_string(i), "l", "ip", "pc", "1"});
    if (reply.outcome != LeaseOutcome::kNotStored || !reply.text.empty()) ++answered;
  });
  EXPECT_EQ(pool.renew_lease(kept).outcome, LeaseOutcome::kNotStored);
  EXPECT_EQ(answered.load(), 0);
  int errors = 0;
  for (int priority : log.priorities) errors += priority == dlib::LERROR.priority;
  EXPECT_GE(errors, 1);
  ASSERT_FALSE(log.messages.empty());
  EXPECT_NE(log.messages.back().find("memory:pool"), std::string::npos) << log.messages.back();

  platform.fail_all_writes = false;
  platform.clock.advance(1);
  ASSERT_EQ(pool.acquire_lease({"after", "l", "ip", "pc", "1"}).outcome, LeaseOutcome::kGranted);

  tarn::StoredState stored;
  ASSERT_TRUE(tarn::decode_state(platform.states.at("pool"), &stored));
  ASSERT_EQ(stored.pool.leases.size(), 2u);
  EXPECT_STREQ(stored.pool.leases[0].token_id, "kept");
  EXPECT_EQ(stored.pool.leases[0].expire_time, kT0 + 7200) << "the failed renewal was undone";
  EXPECT_STREQ(stored.pool.leases[1].token_id, "after");
}

// Views read the state that is stored: failed writes in a row leave them
// on the last good write, and the store says it is not serving only until a
// write works again.
TEST(EmbeddedStoreTest, ViewsServeTheStoredStateAfterFailedWritesInARow) {
  for (int failures : {1, 2, 3}) {
    SCOPED_TRACE(failures);
    tarn::FakePlatform platform;
    platform.clock.set(kT0);
    RecordingLog log;
    auto state = platform.open_state_store("pool");
    tarn::EmbeddedStore store(*state, log);
    ASSERT_TRUE(store.load().is_ok());
    tarn::Pool pool(store, platform);
    tarn::PoolTerms terms;
    terms.token_count = 10;
    ASSERT_TRUE(pool.install_terms(terms).is_ok());
    ASSERT_EQ(pool.acquire_lease({"kept", "l", "ip", "pc", "1"}).outcome, LeaseOutcome::kGranted);
    EXPECT_TRUE(store.reachable());

    platform.fail_all_writes = true;
    for (int i = 0; i < failures; ++i) {
      ASSERT_EQ(pool.acquire_lease({"f" + std::to_string(i), "l", "ip", "pc", "1"}).outcome,
                LeaseOutcome::kNotStored);
      tarn::PoolSnapshot view;
      ASSERT_TRUE(pool.snapshot(&view).is_ok()) << "after failed write " << i + 1;
      ASSERT_EQ(view.leases.size(), 1u);
      EXPECT_STREQ(view.leases[0].token_id, "kept");
    }
    EXPECT_FALSE(store.reachable()) << "the last write failed and the store is still full";

    platform.fail_all_writes = false;
    EXPECT_TRUE(store.reachable()) << "space is back";
    tarn::PoolSnapshot view;
    ASSERT_TRUE(pool.snapshot(&view).is_ok());
    EXPECT_EQ(view.leases.size(), 1u);
  }
}

TEST(EmbeddedStoreTest, UnreadableValueIsNotLoadedAndNeverOverwritten) {
  tarn::FakePlatform platform;
  platform.states["pool"] = "the real state";
  platform.read_error = "cannot read the state file /x/pool: Permission denied";
  RecordingLog log;
  auto state = platform.open_state_store("pool");
  tarn::EmbeddedStore store(*state, log);
  const tarn::Status loaded = store.load();
  EXPECT_FALSE(loaded.is_ok());
  EXPECT_EQ(loaded.message(), platform.read_error);

  platform.read_error.clear();
  EXPECT_FALSE(store.save_state().is_ok());
  EXPECT_FALSE(store.save_listening(8080, "anywhere").is_ok());
  EXPECT_EQ(platform.writes, 0);
  EXPECT_EQ(platform.states.at("pool"), "the real state");
}

TEST(EmbeddedStoreTest, DamagedValueIsKeptAsideAndThePoolStartsEmpty) {
  const std::string damaged_values[] = {
      std::string("A\x20") + std::string(32, 'x') + "5|def|0|8080|0|F||anywhere",  // wrong digest
      "B" + std::string(40, 'x'),                                                 // wrong letter
      std::string("A\x10") + std::string(40, 'x'),                                // wrong length
  };
  for (const std::string& value : damaged_values) {
    SCOPED_TRACE(value.substr(0, 3));
    tarn::FakePlatform platform;
    platform.states["pool"] = value;
    RecordingLog log;
    auto state = platform.open_state_store("pool");
    tarn::EmbeddedStore store(*state, log);
    ASSERT_TRUE(store.load().is_ok());
    EXPECT_EQ(platform.damaged["pool"], value);
    ASSERT_EQ(log.priorities.size(), 1u);
    EXPECT_EQ(log.priorities[0], dlib::LWARN.priority);
    EXPECT_NE(log.messages[0].find("memory:pool.damaged"), std::string::npos) << log.messages[0];
    EXPECT_EQ(store.listening().first, -1);
    EXPECT_TRUE(store.save_state().is_ok());
  }
}

}  // namespace
}  // namespace tarn
