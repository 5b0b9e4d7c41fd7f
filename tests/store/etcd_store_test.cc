// The etcd store against one real etcd member: two stores (two servers) on
// one pool, each with its own Pool and the same fake clock.
#include "store/etcd/etcd_store.h"

#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/http_client.h"
#include "fakes/recording_log.h"
#include "host/loopback_port.h"
#include "http/web_server.h"
#include "pool/policy_keeper.h"
#include "pool/policy_text.h"
#include "pool/pool.h"
#include "store/etcd_cluster.h"

namespace tarn {
namespace {

using tarn::LeaseOutcome;

// Counts the expiries a pool reports.
class EventCounter : public tarn::LeaseObserver {
 public:
  void on_lease_event(const tarn::LeaseEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.kind == tarn::LeaseEventKind::kExpired) ++expired_;
  }
  int expired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  int expired_ = 0;
};

std::chrono::steady_clock::time_point soon() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(3);
}

class EtcdStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.ready()) << cluster_.why_not_ready();
    install(3);
  }

  void install(int32_t count, const std::string& version = "") {
    tarn::PoolTerms terms;
    terms.token_count = count;
    terms.maintenance_until = platform_.now() + 86400 * 365;
    terms.required_app_version = version;
    terms.definition_text = "office | 100% floating";
    ASSERT_TRUE(pool_a_.install_terms(terms).is_ok());
  }

  tarn::LeaseReply acquire(tarn::Pool& pool, const std::string& id,
                           const std::string& version = "5.0") {
    return pool.acquire_lease({id, "ann|%", "10.0.0.7", "pc|7", version});
  }

  // Lease keys held in etcd now.
  std::size_t keys_held() {
    tarn::EtcdClient client(cluster_.endpoints());
    tarn::EtcdRange range;
    EXPECT_TRUE(client.range(store_a_.lease_prefix(), tarn::prefix_end(store_a_.lease_prefix()),
                             soon(), &range).is_ok());
    return range.kvs.size();
  }

  // Waits (bounded) until etcd holds `count` lease keys.
  bool wait_for_keys(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      if (keys_held() == count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  EtcdCluster cluster_{1};
  tarn::FakePlatform platform_;
  RecordingLog log_;
  tarn::EtcdStore store_a_{cluster_.address("office"), platform_, log_};
  tarn::EtcdStore store_b_{cluster_.address("office"), platform_, log_};
  tarn::Pool pool_a_{store_a_, platform_};
  tarn::Pool pool_b_{store_b_, platform_};
};

TEST_F(EtcdStoreTest, AGrantOfOneServerIsRenewedReleasedAndShownByTheOther) {
  const tarn::LeaseReply grant = acquire(pool_a_, "PC-7");
  ASSERT_EQ(grant.outcome, LeaseOutcome::kGranted);

  tarn::PoolSnapshot seen;
  ASSERT_TRUE(pool_b_.snapshot(&seen).is_ok());
  ASSERT_EQ(seen.leases.size(), 1u);
  EXPECT_STREQ(seen.leases[0].token_id, "PC-7");
  EXPECT_EQ(seen.leases[0].login, "ann|%");
  EXPECT_EQ(seen.leases[0].computer, "pc|7");
  EXPECT_EQ(seen.leases[0].ip, "10.0.0.7");
  EXPECT_EQ(seen.leases[0].app_version, "5.0");
  EXPECT_EQ(seen.terms.definition_text, "office | 100% floating");
  EXPECT_EQ(seen.terms.token_count, 3);

  platform_.clock.advance(600);
  EXPECT_EQ(pool_b_.renew_lease(grant.text).outcome, LeaseOutcome::kRenewed);
  // The renewing server shows the new expiry at once; the other once its
  // watch brings it (a moment later).
  ASSERT_TRUE(pool_b_.snapshot(&seen).is_ok());
  ASSERT_EQ(seen.leases.size(), 1u);
  EXPECT_EQ(seen.leases[0].expire_time, platform_.now() + 900);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pool_a_.snapshot(&seen).is_ok());
    ASSERT_EQ(seen.leases.size(), 1u);
    if (seen.leases[0].expire_time == platform_.now() + 900) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen.leases[0].expire_time, platform_.now() + 900);

  EXPECT_EQ(pool_b_.release_lease(grant.text, "10.0.0.1").outcome, LeaseOutcome::kReleased);
  EXPECT_EQ(pool_a_.renew_lease(grant.text).outcome, LeaseOutcome::kNoLease);
  EXPECT_EQ(keys_held(), 0u);
}

TEST_F(EtcdStoreTest, RulesHoldAcrossServers) {
  // A grant anew at the other server replaces the lease: the first grant
  // text renews nothing any more.
  const tarn::LeaseReply first = acquire(pool_a_, "PC-1");
  platform_.clock.advance(1);
  const tarn::LeaseReply again = acquire(pool_b_, "PC-1");
  ASSERT_EQ(again.outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(pool_a_.renew_lease(first.text).outcome, LeaseOutcome::kNoLease);
  EXPECT_EQ(pool_a_.renew_lease(again.text).outcome, LeaseOutcome::kRenewed);

  // Capacity counts the leases of both servers.
  EXPECT_EQ(acquire(pool_b_, "PC-2").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(acquire(pool_a_, "PC-3").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(acquire(pool_b_, "PC-4").outcome, LeaseOutcome::kRefusedPoolFull);
  EXPECT_EQ(keys_held(), 3u);

  // Terms installed at one server rule the other.
  install(3, "6.0");
  EXPECT_EQ(acquire(pool_b_, "PC-1", "5.0").outcome, LeaseOutcome::kRefusedWrongVersion);

  // Leases run out by their stored expiry, whoever looks.
  platform_.clock.advance(2 * 3600 + 1);
  tarn::PoolSnapshot seen;
  ASSERT_TRUE(pool_b_.snapshot(&seen).is_ok());
  EXPECT_TRUE(seen.leases.empty());
  EXPECT_EQ(acquire(pool_a_, "PC-5", "6.0").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(keys_held(), 1u);  // the grant's commit deleted the expired keys
}

TEST_F(EtcdStoreTest, ConcurrentGrantsAtTwoServersNeverExceedTheCapacity) {
  install(5);
  std::atomic<int> granted{0}, refused{0}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) {
    clients.emplace_back([&, i] {
      const tarn::LeaseReply reply = acquire(i % 2 ? pool_a_ : pool_b_, "C-" + std::to_string(i));
      if (reply.outcome == LeaseOutcome::kGranted) ++granted;
      else if (reply.outcome == LeaseOutcome::kRefusedPoolFull) ++refused;
      else ++failed;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(granted.load(), 5);
  EXPECT_EQ(refused.load(), 19);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(keys_held(), 5u);
}

// etcd refuses a transaction of more than 128 operations: many expired
// leases are swept in batches, each expiry reported once by one of the two
// servers, while grants go on.
TEST_F(EtcdStoreTest, ManyExpiredLeasesAreSweptInBatchesEachReportedOnce) {
  EventCounter events_a, events_b;
  pool_a_.add_observer(&events_a);
  pool_b_.add_observer(&events_b);
  install(400);
  for (int i = 0; i < 150; ++i) {
    ASSERT_EQ(acquire(i % 2 ? pool_a_ : pool_b_, "E-" + std::to_string(i)).outcome,
              LeaseOutcome::kGranted) << i;
  }
  platform_.clock.advance(3 * 3600);
  EXPECT_EQ(acquire(pool_b_, "NEW").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(acquire(pool_a_, "NEWER").outcome, LeaseOutcome::kGranted);
  EXPECT_TRUE(wait_for_keys(2)) << keys_held();
  // The sweeper tells its events once its commit is back: a moment later.
  for (int i = 0; i < 100 && events_a.expired() + events_b.expired() < 150; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(events_a.expired() + events_b.expired(), 150);
  tarn::PoolSnapshot seen;
  ASSERT_TRUE(pool_a_.snapshot(&seen, false).is_ok());
  EXPECT_EQ(seen.leases.size(), 2u);
}

// A full pool whose leases ran out has room at once: the grant sweeps the
// expired leases it needs (and reports them), without waiting for the sweep.
TEST_F(EtcdStoreTest, AGrantIntoAPoolFullOfExpiredLeasesSweepsThem) {
  EventCounter events_a, events_b;
  pool_a_.add_observer(&events_a);
  pool_b_.add_observer(&events_b);
  // No sweeper on either server: only the grant may sweep.
  store_a_.set_sweep({});
  store_b_.set_sweep({});
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(acquire(pool_b_, "F-" + std::to_string(i)).outcome, LeaseOutcome::kGranted);
  }
  EXPECT_EQ(acquire(pool_a_, "LATE").outcome, LeaseOutcome::kRefusedPoolFull);
  platform_.clock.advance(3 * 3600);
  EXPECT_EQ(acquire(pool_a_, "LATE").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(events_a.expired() + events_b.expired(), 3);
  EXPECT_EQ(keys_held(), 1u);
}

// The member restarts (every watch stream breaks) while two servers grant
// and renew: no acknowledged grant is lost, the pool never holds more than
// its capacity, and both copies catch up with etcd.
TEST_F(EtcdStoreTest, AWatchCutByARestartLosesNothingAndTheCopiesCatchUp) {
  install(20);
  std::mutex mutex;
  std::map<std::string, std::string> acknowledged;  // token id, grant text
  std::atomic<bool> granting{true}, restarted{false};
  std::atomic<int> renewed_after_restart{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        const std::string id = "R-" + std::to_string(t * 100 + i);
        const tarn::LeaseReply reply = acquire(t ? pool_a_ : pool_b_, id);
        if (reply.outcome != LeaseOutcome::kGranted) continue;
        std::lock_guard<std::mutex> lock(mutex);
        acknowledged[id] = reply.text;
      }
    });
  }
  threads.emplace_back([&] {
    // Renews every grant acknowledged so far at the server that did not make it.
    while (granting) {
      std::map<std::string, std::string> held;
      {
        std::lock_guard<std::mutex> lock(mutex);
        held = acknowledged;
      }
      for (const auto& grant : held) {
        const bool after = restarted;
        if (pool_a_.renew_lease(grant.second).outcome == LeaseOutcome::kRenewed && after) {
          ++renewed_after_restart;
        }
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 400; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (acknowledged.size() >= 5) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(cluster_.restart(0));
  restarted = true;
  for (std::size_t i = 0; i < 2; ++i) threads[i].join();
  granting = false;
  threads[2].join();

  EXPECT_GT(renewed_after_restart.load(), 0);
  EXPECT_LE(acknowledged.size(), 20u);
  // Both copies reach etcd's revision through the watch (or a whole read).
  tarn::EtcdClient client(cluster_.endpoints());
  tarn::EtcdRange now;
  ASSERT_TRUE(client.range(store_a_.lease_prefix(), tarn::prefix_end(store_a_.lease_prefix()),
                           soon(), &now).is_ok());
  for (tarn::EtcdStore* store : {&store_a_, &store_b_}) {
    for (int i = 0; i < 200 && store->copy_revision() < now.revision; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_GE(store->copy_revision(), now.revision);
  }
  std::set<std::string> stored;
  for (const tarn::EtcdKeyValue& kv : now.kvs) {
    stored.insert(kv.key.substr(store_a_.lease_prefix().size()));
  }
  EXPECT_LE(stored.size(), 20u);
  for (tarn::Pool* pool : {&pool_a_, &pool_b_}) {
    tarn::PoolSnapshot seen;
    ASSERT_TRUE(pool->snapshot(&seen, false).is_ok());
    std::set<std::string> shown;
    for (const auto& lease : seen.leases) shown.insert(lease.token_id);
    EXPECT_EQ(shown, stored);
  }
  for (const auto& grant : acknowledged) {
    SCOPED_TRACE(grant.first);
    EXPECT_EQ(stored.count(grant.first), 1u);
    EXPECT_EQ(pool_b_.renew_lease(grant.second).outcome, LeaseOutcome::kRenewed);
  }
}

// etcd no longer knows the lease that collects the keys (its data was
// restored, or the lease ran out): the next grant takes a new one.
TEST_F(EtcdStoreTest, AGrantAfterTheCollectingLeaseIsGoneTakesANewOne) {
  ASSERT_EQ(acquire(pool_a_, "PC-1").outcome, LeaseOutcome::kGranted);
  tarn::EtcdClient client(cluster_.endpoints());
  tarn::EtcdRange range;
  ASSERT_TRUE(client.range(store_a_.lease_prefix() + "PC-1", "", soon(), &range).is_ok());
  ASSERT_EQ(range.kvs.size(), 1u);
  ASSERT_NE(range.kvs[0].lease, 0);
  // Revoking it deletes PC-1's key as well.
  ASSERT_TRUE(client.revoke_lease(range.kvs[0].lease, soon()).is_ok());
  EXPECT_EQ(acquire(pool_a_, "PC-2").outcome, LeaseOutcome::kGranted);
  EXPECT_EQ(keys_held(), 1u);
}

TEST_F(EtcdStoreTest, AnUnreachableClusterRefusesChangesLogsOnceAndSaysWhenBack) {
  const tarn::LeaseReply grant = acquire(pool_a_, "PC-7");
  ASSERT_EQ(grant.outcome, LeaseOutcome::kGranted);
  ASSERT_TRUE(cluster_.signal(0, SIGSTOP));
  EXPECT_EQ(acquire(pool_a_, "PC-8").outcome, LeaseOutcome::kNotStored);
  EXPECT_EQ(pool_a_.renew_lease(grant.text).outcome, LeaseOutcome::kNotStored);
  EXPECT_FALSE(store_a_.reachable());
  ASSERT_TRUE(cluster_.signal(0, SIGCONT));
  ASSERT_TRUE(cluster_.wait_until_serving(0, 10000));
  EXPECT_EQ(pool_a_.renew_lease(grant.text).outcome, LeaseOutcome::kRenewed);
  EXPECT_TRUE(store_a_.reachable());

  int warnings = 0, back = 0;
  for (std::size_t i = 0; i < log_.messages.size(); ++i) {
    if (log_.messages[i].find("cannot be reached") != std::string::npos) {
      ++warnings;
      EXPECT_EQ(log_.priorities[i], dlib::LWARN.priority);
    }
    if (log_.messages[i].find("can be reached again") != std::string::npos) ++back;
  }
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(back, 1);
  // PC-8 was not answered; its transaction may still have been applied
  // when the member went on (the client asks again and replaces it).
  EXPECT_LE(keys_held(), 2u);
}

TEST(EtcdStoreNoClusterTest, NoMemberAnsweringIsNotStoredWithinTheDeadline) {
  tarn::StoreAddress address;
  std::string error;
  ASSERT_TRUE(tarn::parse_store_address("etcd://127.0.0.1:1,127.0.0.1:2/office", &address, &error));
  tarn::FakePlatform platform;
  RecordingLog log;
  tarn::EtcdStore store(address, platform, log);
  tarn::Pool pool(store, platform);
  EXPECT_EQ(pool.acquire_lease({"PC-1", "ann", "10.0.0.1", "pc1", "1"}).outcome,
            LeaseOutcome::kNotStored);
  tarn::PoolSnapshot snapshot;
  EXPECT_FALSE(pool.snapshot(&snapshot).is_ok());
  EXPECT_FALSE(pool.store_reachable());
  ASSERT_FALSE(log.messages.empty());
  EXPECT_NE(log.messages[0].find("127.0.0.1:1"), std::string::npos) << log.messages[0];
}

// The cause reaches the operator: requests that the cluster cannot serve
// are closed without a reply, and one ERROR entry for all of them says why.
TEST(EtcdStoreNoClusterTest, UnansweredRequestsTellTheOperatorTheCauseOnce) {
  tarn::StoreAddress address;
  std::string error;
  ASSERT_TRUE(tarn::parse_store_address("etcd://127.0.0.1:1/office", &address, &error));
  tarn::FakePlatform platform;
  RecordingLog log;
  tarn::EtcdStore store(address, platform, log);
  tarn::Pool pool(store, platform);
  const tarn::LeaseReply reply = pool.acquire_lease({"PC-1", "ann", "10.0.0.1", "pc1", "1"});
  EXPECT_EQ(reply.outcome, LeaseOutcome::kNotStored);
  EXPECT_TRUE(reply.cause.is_unavailable()) << reply.cause.message();

  tarn::web_server server(tarn::ServiceContext{pool, tarn::ServerInfo{}, log, platform});
  server.set_listening_ip("127.0.0.1");
  server.set_listening_port(0);
  server.start_async();
  const int port = testing_ports::assigned_port(server);
  ASSERT_NE(port, 0);
  const std::string acquire =
      "POST /tarn/2 HTTP/1.1\r\nHost: test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 30\r\n\r\ntoken=PC-1&login=ann&version=1";
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back([&] { answered += !http_exchange(port, acquire, 30).empty(); });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, 0);

  int told = 0;
  for (std::size_t i = 0; i < log.messages.size(); ++i) {
    if (log.messages[i].rfind("A request is closed without a reply: no etcd member answered in "
                              "time (last: http://127.0.0.1:1/",
                              0) != 0) {
      continue;
    }
    ++told;
    EXPECT_EQ(log.priorities[i], dlib::LERROR.priority);
  }
  EXPECT_EQ(told, 1);
}

}  // namespace
}  // namespace tarn

// The same policy at both servers counts the leases both granted, and sees a
// lease go when the other server releases it.
TEST(EtcdStorePolicyTest, LimitsAndReservationsCountEveryServersLeases) {
  EtcdCluster cluster(1);
  ASSERT_TRUE(cluster.ready()) << cluster.why_not_ready();
  tarn::FakePlatform platform;
  RecordingLog log;
  tarn::EtcdStore store_a(cluster.address("office"), platform, log);
  tarn::EtcdStore store_b(cluster.address("office"), platform, log);
  tarn::Pool pool_a(store_a, platform);
  tarn::Pool pool_b(store_b, platform);
  tarn::PoolTerms terms;
  terms.token_count = 4;
  terms.maintenance_until = platform.now() + 86400;
  ASSERT_TRUE(pool_a.install_terms(terms).is_ok());
  auto policy = std::make_shared<tarn::Policy>();
  std::string error;
  ASSERT_TRUE(tarn::parse_policy("office.policy", "max 1 per login\nreserve 2 for login bob\n",
                                 policy.get(), &error))
      << error;
  pool_a.set_policy(policy);
  pool_b.set_policy(policy);
  auto ask = [](tarn::Pool& pool, const std::string& id, const std::string& login) {
    return pool.acquire_lease({id, login, "10.0.0.7", "pc", "5.0"}).outcome;
  };

  const tarn::LeaseReply ann = pool_a.acquire_lease({"A-1", "ann", "10.0.0.7", "pc", "5.0"});
  ASSERT_EQ(ann.outcome, tarn::LeaseOutcome::kGranted);
  EXPECT_EQ(ask(pool_b, "A-2", "ann"), tarn::LeaseOutcome::kRefusedPolicy);  // ann holds one at A
  // Three free, two kept for bob: one more for anyone else, at either server.
  EXPECT_EQ(ask(pool_b, "C-1", "carl"), tarn::LeaseOutcome::kGranted);
  EXPECT_EQ(ask(pool_a, "D-1", "dave"), tarn::LeaseOutcome::kRefusedPolicy);
  EXPECT_EQ(ask(pool_a, "B-1", "bob"), tarn::LeaseOutcome::kGranted);
  EXPECT_EQ(pool_b.release_lease(ann.text, "10.0.0.7").outcome, tarn::LeaseOutcome::kReleased);
  EXPECT_EQ(ask(pool_a, "A-3", "ann"), tarn::LeaseOutcome::kGranted);
}

// A policy installed at one server is stored with the pool: the other
// server puts it in force as its watch brings it, and so does a server that
// opens later.
TEST(EtcdStorePolicyTest, APolicyInstalledAtOneServerRulesEveryServer) {
  EtcdCluster cluster(1);
  ASSERT_TRUE(cluster.ready()) << cluster.why_not_ready();
  tarn::FakePlatform platform;
  RecordingLog log;
  std::unique_ptr<tarn::StateStore> local = platform.open_state_store("pool");
  tarn::EtcdStore store_a(cluster.address("office"), platform, log);
  tarn::EtcdStore store_b(cluster.address("office"), platform, log);
  tarn::Pool pool_a(store_a, platform);
  tarn::Pool pool_b(store_b, platform);
  tarn::PolicyKeeper keeper_a(*local, store_a, pool_a, log);
  tarn::PolicyKeeper keeper_b(*local, store_b, pool_b, log);
  keeper_a.load();
  keeper_b.load();
  EXPECT_TRUE(keeper_b.shared());
  EXPECT_EQ(pool_b.policy(), nullptr);
  tarn::PoolTerms terms;
  terms.token_count = 4;
  terms.maintenance_until = platform.now() + 86400;
  ASSERT_TRUE(pool_a.install_terms(terms).is_ok());

  std::string error;
  EXPECT_FALSE(keeper_a.install("office.policy", "deny login\n", &error));
  EXPECT_EQ(error, "office.policy:1: 'login' names nobody");
  ASSERT_TRUE(keeper_a.install("office.policy", "deny login ann\n", &error)) << error;
  for (int i = 0; i < 200 && !pool_b.policy(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(pool_b.policy(), nullptr);
  EXPECT_EQ(pool_b.acquire_lease({"A-1", "ann", "10.0.0.7", "pc", "5.0"}).outcome,
            tarn::LeaseOutcome::kRefusedPolicy);
  EXPECT_EQ(pool_b.acquire_lease({"B-1", "bob", "10.0.0.7", "pc", "5.0"}).outcome,
            tarn::LeaseOutcome::kGranted);
  // Nothing was written beside the local state.
  std::string beside;
  EXPECT_TRUE(local->read_beside(tarn::kPolicyValueName, &beside).is_not_found());

  tarn::EtcdStore store_c(cluster.address("office"), platform, log);
  tarn::Pool pool_c(store_c, platform);
  tarn::PolicyKeeper keeper_c(*local, store_c, pool_c, log);
  keeper_c.load();
  ASSERT_NE(pool_c.policy(), nullptr);
  EXPECT_EQ(pool_c.policy()->rules.at(0).text, "deny login ann");
}
