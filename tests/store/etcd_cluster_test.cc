// Two real TARN servers on one three-member etcd cluster: the pool's rules
// hold across servers, and a lost etcd member, a lost quorum or a lost TARN
// server costs no acknowledged lease and never grants beyond the capacity.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "store/etcd/etcd_client.h"
#include "store/etcd_cluster.h"

namespace {

using testing_process::ChildProcess;
using testing_process::TempDir;

// Bounds each setup command, each wait for a server to serve and each wait for log output.
constexpr int kTimeoutMs = 20000;
// The body of a refusal; any other non-empty body is taken as grant text.
constexpr char kNoToken[] = "NO TOKEN";

// Content-Length is the form's size in bytes.
std::string post(const std::string& path, const std::string& form) {
  return "POST " + path + " HTTP/1.1\r\nHost: test\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

std::string body_of(int port, const std::string& raw) {
  return http_body(http_exchange(port, raw, 15));
}

// The body is grant text, kNoToken, or empty when the server closes the connection without a
// reply.
std::string acquire(int port, const std::string& id) {
  return body_of(port, post("/tarn/2", "token=" + id + "&login=ann&computer=pc&version=1"));
}
// The grant text returned by acquire is used as the path of the renewal.
std::string renew(int port, const std::string& grant) {
  return body_of(port, "PUT /tarn/2/" + grant + " HTTP/1.1\r\nHost: test\r\n\r\n");
}
std::string probe(int port) { return body_of(port, "GET /tarn/ping HTTP/1.1\r\nHost: t\r\n\r\n"); }
// The token ids that start with `prefix` on the status page.
std::set<std::string> listed(int port, const std::string& prefix) {
  const std::string page = body_of(port, "GET / HTTP/1.1\r\nHost: test\r\n\r\n");
  std::set<std::string> ids;
  // The digits match greedily: a page showing T-12 yields T-12, not T-1.
  const std::regex id(prefix + "[0-9]+");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator();
       ++it) {
    ids.insert(it->str());
  }
  return ids;
}

// An empty reply is neither a grant nor a refusal.
bool is_grant(const std::string& reply) { return !reply.empty() && reply != kNoToken; }

// One TARN server of the pool: its own state directory, the store chosen
// with --store, serving on a port of its own.
class TarnServer {
 public:
  TarnServer(const std::string& store, const std::string& pool_file) {
    // Setup runs before the server: the store is chosen first, then the pool file is installed,
    // each as a separate run of the binary that shares the state directory.
    run({"--store", store});
    if (!pool_file.empty()) run({"--install-pool", pool_file});
    port_ = testing_ports::free_loopback_port();
    process_ = std::make_unique<ChildProcess>(
        TARN_BINARY, std::vector<std::string>{"--port", std::to_string(port_), "--address",
                                              "127.0.0.1"},
        environment(), true);
    process_->close_input();
  }

  // Waits (bounded) until the probe answers.
  bool serving(int timeout_ms = kTimeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (probe(port_) == "OK") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  int port() const { return port_; }
  ChildProcess& process() { return *process_; }
  bool set_up() const { return set_up_; }

 private:
  std::vector<std::string> environment() const {
    // The 200 workstations of a test all connect from 127.0.0.1: the cap on
    // connections per address would close a third of them.
    return {"TARN_STATE_DIR=" + (dir_.path() / "state").string(), "NO_COLOR=1",
            "TARN_CONNECTIONS_PER_ADDRESS=1000"};
  }
  void run(const std::vector<std::string>& arguments) {
    ChildProcess command(TARN_BINARY, arguments, environment(), true);
    command.close_input();
    // set_up_ stays false once any command fails or does not exit with 0 within kTimeoutMs.
    set_up_ = set_up_ && command.wait_for_exit(kTimeoutMs) == 0;
  }

  TempDir dir_;
  int port_ = 0;
  bool set_up_ = true;
  std::unique_ptr<ChildProcess> process_;
};

class EtcdClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cluster_.ready()) << cluster_.why_not_ready();
    const std::string pool_file = (dir_.path() / "office.pool").string();
    // Capacity 50 here is the count the tests below expect to be granted.
    std::ofstream(pool_file) << "tokens = 50\nmaintenance = 2030-12-31\n";
    const std::string store = cluster_.address_text("office");
    // Only the first server installs the pool; the second reaches the same pool through the shared
    // store address.
    servers_[0] = std::make_unique<TarnServer>(store, pool_file);
    servers_[1] = std::make_unique<TarnServer>(store, "");
    for (auto& server : servers_) {
      ASSERT_TRUE(server->set_up());
      ASSERT_TRUE(server->serving());
    }
  }

  int port(int server) const { return servers_[server]->port(); }

  // Lease keys in etcd now, asked of the members not in `skip`.
  std::size_t leases_in_etcd(const std::vector<int>& skip = {}) {
    std::vector<std::string> members;
    for (int i = 0; i < cluster_.size(); ++i) {
      // Members in skip are left out of the client, so a killed member is not asked.
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) {
        members.push_back(cluster_.endpoints()[i]);
      }
    }
    tarn::EtcdClient client(members);
    tarn::EtcdRange range;
    const std::string prefix = "/tarn/office/lease/";
    // The prefix holds the pool name office, which SetUp gives to address_text.
    EXPECT_TRUE(client.range(prefix, tarn::prefix_end(prefix),
                             std::chrono::steady_clock::now() + std::chrono::seconds(10), &range)
                    .is_ok());
    return range.kvs.size();
  }

  TempDir dir_;
  // Members are destroyed in reverse order, so the servers stop before the etcd cluster and the
  // temporary directory go.
  EtcdCluster cluster_{3};
  std::unique_ptr<TarnServer> servers_[2];
};

TEST_F(EtcdClusterTest, TwoHundredAcquisitionsAtTwoServersGrantExactlyTheCapacity) {
  std::vector<std::string> replies(200);
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    // Even i go to server 0 and odd i to server 1, 100 each.
    clients.emplace_back([&, i] { replies[i] = acquire(port(i % 2), "T-" + std::to_string(i)); });
  }
  for (std::thread& client : clients) client.join();

  int granted = 0, refused = 0;
  std::set<std::string> granted_ids;
  for (int i = 0; i < 200; ++i) {
    if (replies[i] == kNoToken) {
      ++refused;
    } else if (is_grant(replies[i])) {
      ++granted;
      granted_ids.insert("T-" + std::to_string(i));
      // Each grant renews at the server that did not make it.
      EXPECT_EQ(renew(port(1 - i % 2), replies[i]), "OK") << i;
    }
  }
  // 50 plus 150 is 200, so every request was answered.
  EXPECT_EQ(granted, 50);
  EXPECT_EQ(refused, 150);
  // Both servers list exactly the granted ids, whichever server granted them.
  EXPECT_EQ(listed(port(0), "T-"), granted_ids);
  EXPECT_EQ(listed(port(1), "T-"), granted_ids);
  EXPECT_EQ(leases_in_etcd(), 50u);
}

// A login storm: 200 workstations, each from its own address, ask the two
// servers at once for 50 tokens. Every one gets an answer, and exactly the
// capacity is granted.
TEST_F(EtcdClusterTest, TwoHundredClientAddressesAtOnceAreAllAnswered) {
  std::vector<HttpOutcome> outcomes(200);
  std::atomic<int> ready{0};
  std::vector<std::thread> clients;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&, i] {
      // Each thread waits until all 200 have started, so the requests leave together.
      ++ready;
      while (ready < 200) std::this_thread::yield();
      outcomes[i] = http_outcome(
          port(i % 2),
          post("/tarn/2", "token=W-" + std::to_string(i) + "&login=ann&computer=pc&version=1"),
          30, "127.0.0." + std::to_string(i + 2));
    });
  }
  for (std::thread& client : clients) client.join();
  const auto all_answered_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start).count();
  // Records the time until the last answer in the test's result output.
  RecordProperty("all_answered_ms", static_cast<int>(all_answered_ms));

  int granted = 0, refused = 0;
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::string body = http_body(outcomes[i].reply);
    // An empty body counts as neither grant nor refusal, so it would break the 50 and 150 totals
    // below.
    EXPECT_FALSE(body.empty()) << outcomes[i].reply;
    if (body == kNoToken) ++refused;
    if (is_grant(body)) ++granted;
  }
  EXPECT_EQ(granted, 50);
  EXPECT_EQ(refused, 150);
  EXPECT_EQ(leases_in_etcd(), 50u);
}

TEST_F(EtcdClusterTest, LeaderKilledMidStormLosesNoAcknowledgedGrantAndNeverExceedsCapacity) {
  // The leader is found before the storm, because it is the member killed below.
  const int leader = cluster_.leader();
  ASSERT_GE(leader, 0);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> acknowledged;  // id, grant text
  std::atomic<int> grants{0}, answered_after_kill{0};
  std::atomic<bool> killed{false};
  std::vector<std::thread> clients;
  // 16 threads of 12 requests, 192 in all, with ids S-(t*100+n): thread 3's sixth request is
  // S-305.
  for (int t = 0; t < 16; ++t) {
    clients.emplace_back([&, t] {
      for (int n = 0; n < 12; ++n) {
        const std::string id = "S-" + std::to_string(t * 100 + n);
        const std::string reply = acquire(port(t % 2), id);
        // killed is read after the reply, so a reply counted here came back after the kill was
        // recorded.
        if (killed && !reply.empty()) ++answered_after_kill;
        if (!is_grant(reply)) continue;
        ++grants;
        std::lock_guard<std::mutex> lock(mutex);
        acknowledged.emplace_back(id, reply);
      }
    });
  }
  // The leader goes once a third of the tokens are granted.
  for (int i = 0; i < 400 && grants < 16; ++i) {
    // Waits at most 400 times 25 ms, 10 seconds; the kill happens even if 16 grants never come.
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto kill_time = std::chrono::steady_clock::now();
  // The kill happens while the client threads are still requesting.
  ASSERT_TRUE(cluster_.signal(leader, SIGKILL));
  killed = true;
  for (std::thread& client : clients) client.join();

  // Service is back on the two members left: a new request is answered.
  std::string reply;
  // Up to 100 tries, 100 ms apart and alternating servers, until a reply has a body.
  for (int i = 0; i < 100 && reply.empty(); ++i) {
    reply = acquire(port(i % 2), "AFTER-" + std::to_string(i));
    if (reply.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(reply.empty());
  const auto back_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - kill_time).count();
  RecordProperty("service_back_after_leader_kill_ms", static_cast<int>(back_ms));

  EXPECT_GT(answered_after_kill.load(), 0);
  EXPECT_LE(acknowledged.size(), 50u);
  // The killed leader is left out of the read.
  EXPECT_LE(leases_in_etcd({leader}), 50u);
  const std::set<std::string> shown = listed(port(1), "S-");
  EXPECT_LE(shown.size(), 50u);
  for (const auto& grant : acknowledged) {
    SCOPED_TRACE(grant.first);
    EXPECT_EQ(shown.count(grant.first), 1u);
    // Every acknowledged grant still renews, here all at server 0, whichever server made it.
    EXPECT_EQ(renew(port(0), grant.second), "OK");
  }
}

TEST_F(EtcdClusterTest, QuorumLostClosesRequestsGrantsNothingAndResumesWithLeasesIntact) {
  std::vector<std::string> grants;
  // Five grants alternate between the servers, so both have written to etcd.
  for (int i = 0; i < 5; ++i) grants.push_back(acquire(port(i % 2), "Q-" + std::to_string(i)));
  for (const std::string& grant : grants) ASSERT_TRUE(is_grant(grant)) << grant;

  // With two of three members stopped, the one left has no majority; signal returns only once
  // their threads have stopped.
  ASSERT_TRUE(cluster_.signal(1, SIGSTOP));
  ASSERT_TRUE(cluster_.signal(2, SIGSTOP));
  for (int server = 0; server < 2; ++server) {
    SCOPED_TRACE(server);
    // An empty body means the request is closed without a reply, not refused.
    EXPECT_EQ(acquire(port(server), "Q-LOST-" + std::to_string(server)), "");
    EXPECT_EQ(renew(port(server), grants[0]), "");
    // Even the probe goes unanswered while quorum is lost.
    EXPECT_EQ(probe(port(server)), "");
  }
  ASSERT_TRUE(cluster_.signal(1, SIGCONT));
  ASSERT_TRUE(cluster_.signal(2, SIGCONT));

  for (int server = 0; server < 2; ++server) {
    SCOPED_TRACE(server);
    // Waits until the server answers its probe again before the leases are checked.
    ASSERT_TRUE(servers_[server]->serving());
    for (const std::string& grant : grants) EXPECT_EQ(renew(port(server), grant), "OK");
    EXPECT_EQ(listed(port(server), "Q-"),
              (std::set<std::string>{"Q-0", "Q-1", "Q-2", "Q-3", "Q-4"}));
    // One WARN when the cluster was lost, one INFO when it came back.
    ChildProcess& tarn = servers_[server]->process();
    EXPECT_TRUE(tarn.wait_for_output("can be reached again", kTimeoutMs)) << tarn.output();
    const std::string& out = tarn.output();
    const std::size_t warning = out.find("cannot be reached");
    ASSERT_NE(warning, std::string::npos) << out;
    // Searching again from just after the first warning finds none, so it was logged once.
    EXPECT_EQ(out.find("cannot be reached", warning + 1), std::string::npos) << out;
  }
}

TEST_F(EtcdClusterTest, ClientsOfAKilledServerRenewAtTheOther) {
  std::vector<std::string> grants;
  // All grants are made at server 0, which is then killed.
  for (int i = 0; i < 10; ++i) grants.push_back(acquire(port(0), "K-" + std::to_string(i)));
  ASSERT_TRUE(servers_[0]->process().signal(SIGKILL));
  for (const std::string& grant : grants) {
    ASSERT_TRUE(is_grant(grant)) << grant;
    // The grants were received before the kill, and server 1 renews each one from the shared
    // store.
    EXPECT_EQ(renew(port(1), grant), "OK");
  }
  // Server 1 still lists all ten grants of the killed server.
  EXPECT_EQ(listed(port(1), "K-").size(), 10u);
}

}  // namespace
