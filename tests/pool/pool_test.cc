// The pool's lease events: one for every lease that comes, changes or goes,
// in the order of the changes, only once the change is durable.
#include <algorithm>
#include <iterator>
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

namespace {

using tarn::LeaseEventKind;

constexpr int64_t kT0 = 1700000000;

// Records each event with the leases that the store held when it arrived.
class StoreCheckingObserver : public tarn::LeaseObserver {
 public:
  explicit StoreCheckingObserver(tarn::FakePlatform& platform) : platform_(platform) {}

  void on_lease_event(const tarn::LeaseEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
    // Through the fake's own lock: other threads' writes replace the value.
    tarn::StoredState stored;
    std::string value;
    if (platform_.read_state("pool", &value).is_ok()) tarn::decode_state(value, &stored);
    stored_then.push_back(stored.pool.leases.size());
  }

  std::mutex mutex;
  std::vector<tarn::LeaseEvent> events;
  std::vector<std::size_t> stored_then;

 private:
  tarn::FakePlatform& platform_;
};

struct EventFixture {
  EventFixture() : state(platform.open_state_store("pool")), store(*state, log), pool(store, platform) {
    platform.clock.set(kT0);
    EXPECT_TRUE(store.load().is_ok());
    tarn::PoolTerms terms;
    terms.token_count = 2;
    terms.required_app_version = "1";
    EXPECT_TRUE(pool.install_terms(terms).is_ok());
    pool.add_observer(&observer);
  }
  tarn::LeaseReply ask(const std::string& id, const std::string& version = "1",
                       const std::string& computer = "pc") {
    return pool.acquire_lease({id, "ann", "10.0.0.9", computer, version});
  }

  tarn::FakePlatform platform;
  RecordingLog log;
  std::unique_ptr<tarn::StateStore> state;
  tarn::EmbeddedStore store;
  tarn::Pool pool;
  StoreCheckingObserver observer{platform};
};

TEST(PoolEventsTest, EveryKindArrivesInOrderWithRecordTimeReplyAndCount) {
  EventFixture f;
  const std::string a = f.ask("a").text;
  f.ask("b");
  f.ask("c");                  // full
  f.ask("d", "2");             // wrong version
  f.platform.clock.advance(10);
  f.pool.renew_lease(a);
  f.pool.renew_lease("VEFSTg");  // names no lease
  f.ask("b", "1", "other-pc");   // replaces b
  f.platform.clock.advance(7201);
  ASSERT_TRUE(f.pool.expire_leases().is_ok());

  struct Want {
    LeaseEventKind kind;
    const char* id;
    const char* reply;  // nullptr: not checked (grant texts)
    std::size_t in_use;
  };
  const Want want[] = {
      {LeaseEventKind::kGranted, "a", nullptr, 1},
      {LeaseEventKind::kGranted, "b", nullptr, 2},
      {LeaseEventKind::kRefusedPoolFull, "c", "NO TOKEN", 2},
      {LeaseEventKind::kRefusedWrongVersion, "d", "WRONG VERSION", 2},
      {LeaseEventKind::kRenewed, "a", "OK", 2},
      {LeaseEventKind::kRenewalRefused, "", "NO TOKEN", 2},
      {LeaseEventKind::kReplaced, "b", "", 1},
      {LeaseEventKind::kGranted, "b", nullptr, 2},
      {LeaseEventKind::kExpired, "a", "", 1},
      {LeaseEventKind::kExpired, "b", "", 0},
  };
  ASSERT_EQ(f.observer.events.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    const tarn::LeaseEvent& event = f.observer.events[i];
    EXPECT_EQ(event.kind, want[i].kind);
    EXPECT_STREQ(event.record.token_id, want[i].id);
    if (want[i].reply) {
      EXPECT_EQ(event.reply, want[i].reply);
    }
    EXPECT_EQ(event.in_use, want[i].in_use);
  }
  EXPECT_EQ(f.observer.events[0].reply, a);
  EXPECT_EQ(f.observer.events[0].time, kT0);
  EXPECT_EQ(f.observer.events[0].record.login, "ann");
  EXPECT_EQ(f.observer.events[4].record.expire_time, kT0 + 10 + 900);
  EXPECT_EQ(f.observer.events[6].record.computer, "pc");
  EXPECT_EQ(f.observer.events[6].replacement.computer, "other-pc");
  // Each grant was in the store before anyone heard of it.
  EXPECT_EQ(f.observer.stored_then[0], 1u);
  EXPECT_EQ(f.observer.stored_then[1], 2u);
}

// The administrator names a token id as its client did: only its first 8
// bytes count, so the long id of a grant ends that grant's lease.
TEST(PoolEventsTest, ForceReleaseReadsTheTokenIdByItsFirst8Bytes) {
  for (const char* named : {"ACCOUNTING-PC1", "ACCOUNTING-PC2", "ACCOUNTI"}) {
    SCOPED_TRACE(named);
    EventFixture f;
    ASSERT_EQ(f.ask("ACCOUNTING-PC1").outcome, tarn::LeaseOutcome::kGranted);
    EXPECT_EQ(f.pool.force_release(named, "root", "10.0.0.1").outcome, tarn::LeaseOutcome::kReleased);
    ASSERT_EQ(f.observer.events.size(), 2u);
    EXPECT_EQ(f.observer.events[1].kind, LeaseEventKind::kForceReleased);
    EXPECT_STREQ(f.observer.events[1].record.token_id, "ACCOUNTI");
    EXPECT_EQ(f.pool.force_release(named, "root", "10.0.0.1").outcome, tarn::LeaseOutcome::kNoLease);
  }
  EventFixture f;
  ASSERT_EQ(f.ask("ACCOUNTING-PC1").outcome, tarn::LeaseOutcome::kGranted);
  EXPECT_EQ(f.pool.force_release("ACCOUNT", "root", "10.0.0.1").outcome, tarn::LeaseOutcome::kNoLease);
}

TEST(PoolEventsTest, AChangeThatCouldNotBeStoredTellsNothing) {
  EventFixture f;
  f.platform.fail_next_write = true;
  EXPECT_EQ(f.ask("a").outcome, tarn::LeaseOutcome::kNotStored);
  EXPECT_TRUE(f.observer.events.empty());
  EXPECT_EQ(f.ask("b").outcome, tarn::LeaseOutcome::kGranted);
  ASSERT_EQ(f.observer.events.size(), 1u);
  EXPECT_STREQ(f.observer.events[0].record.token_id, "b");
}

// Events from many threads come one at a time and in the order of the
// changes: a lease is never renewed before it was granted.
TEST(PoolEventsTest, ConcurrentChangesArriveInTheirOrder) {
  EventFixture f;
  tarn::PoolTerms terms;
  terms.token_count = 100;
  ASSERT_TRUE(f.pool.install_terms(terms).is_ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&f, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        const std::string grant = f.ask(id).text;
        f.pool.renew_lease(grant);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(f.observer.events.size(), 160u);
  std::vector<std::string> granted;
  for (const tarn::LeaseEvent& event : f.observer.events) {
    const std::string id = event.record.token_id;
    if (event.kind == LeaseEventKind::kGranted) granted.push_back(id);
    if (event.kind == LeaseEventKind::kRenewed) {
      EXPECT_NE(std::find(granted.begin(), granted.end(), id), granted.end()) << id;
    }
  }
  EXPECT_EQ(granted.size(), 80u);
}

}  // namespace
