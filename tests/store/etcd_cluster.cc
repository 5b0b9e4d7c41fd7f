/*
 * Runs a real etcd cluster as child processes for tests. The constructor checks that the program
 * can be executed, then calls start up to three times. start picks loopback ports, keeps each
 * member's command line in arguments_, launches the members and waits until each one answers a
 * read. start_member and restart reuse arguments_, so a restarted member keeps its ports and data
 * directory. endpoints, address, size and leader all read client_ports_, which start fills.
 */
#include "store/etcd_cluster.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "store/etcd/etcd_client.h"

EtcdCluster::EtcdCluster(int members) {
  // When the program cannot be executed, ready_ stays false, no attempt is made, and
  // why_not_ready_ says why.
  if (::access(kProgram, X_OK) != 0) {
    why_not_ready_ = std::string(kProgram) + " is not installed (scripts/setup.sh installs it)";
    return;
  }
  // A port found free may be taken by another program's connection before
  // etcd binds it; the cluster is then started again on other ports.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) ready_ = start(members, attempt);
}

bool EtcdCluster::start(int members, int attempt) {
  members_.clear();  // a failed attempt's members are killed
  arguments_.clear();
  client_ports_.clear();
  // Each attempt has its own data directory, e.g. attempt1/m0 for the first member on the second
  // try, so a retry never starts on data that a failed member wrote.
  const std::filesystem::path data = dir_.path() / ("attempt" + std::to_string(attempt));
  std::vector<int> peer_ports;
  std::string initial_cluster;
  for (int i = 0; i < members; ++i) {
    client_ports_.push_back(testing_ports::free_loopback_port());
    peer_ports.push_back(testing_ports::free_loopback_port());
    if (i > 0) initial_cluster += ",";
    initial_cluster += "m" + std::to_string(i) + "=http://127.0.0.1:" +
                       std::to_string(peer_ports.back());
  }
  for (int i = 0; i < members; ++i) {
    const std::string client = "http://127.0.0.1:" + std::to_string(client_ports_[i]);
    const std::string peer = "http://127.0.0.1:" + std::to_string(peer_ports[i]);
    // Short heartbeats and elections: a killed leader is replaced in about
    // a second, so the tests of a lost member stay short.
    arguments_.push_back(std::vector<std::string>{"--name", "m" + std::to_string(i), "--data-dir",
                                 (data / ("m" + std::to_string(i))).string(),
                                 "--listen-client-urls", client, "--advertise-client-urls", client,
                                 "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                                 "--initial-cluster", initial_cluster, "--initial-cluster-state",
                                 "new", "--heartbeat-interval", "50", "--election-timeout", "500",
                                 "--logger", "zap", "--log-level", "error"});
    // start_member reads arguments_[i], so the arguments are pushed first.
    members_.push_back(start_member(i));
  }
  for (int i = 0; i < members; ++i) {
    // Each member gets up to 20 seconds, in turn; a failure returns false with the reason set, and
    // the constructor then tries again on new ports.
    if (!wait_until_serving(i, 20000)) {
      why_not_ready_ = "etcd member m" + std::to_string(i) + " did not start serving";
      return false;
    }
  }
  why_not_ready_.clear();
  return true;
}

std::unique_ptr<testing_process::ChildProcess> EtcdCluster::start_member(int index) const {
  return std::make_unique<testing_process::ChildProcess>(
      kProgram, arguments_[index], std::vector<std::string>{"PATH=/usr/bin:/bin"});
}

bool EtcdCluster::restart(int index) {
  // Killed, so that every connection to it breaks at once; its data stays.
  members_[index]->signal(SIGKILL);
  // The old process is waited for, up to 10 seconds, before a new one starts on the same ports and
  // data directory.
  members_[index]->wait_for_exit(10000);
  members_[index] = start_member(index);
  return wait_until_serving(index, 20000);
}

bool EtcdCluster::signal(int index, int number) {
  testing_process::ChildProcess& member = *members_[index];
  if (!member.signal(number)) return false;
  // Only SIGSTOP waits; other signals return as soon as they are sent.
  if (number != SIGSTOP) return true;
  // Polls every 10 ms, 1000 times, so for about 10 seconds, before giving up with false.
  for (int i = 0; i < 1000; ++i) {
    if (member.all_threads_stopped()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> EtcdCluster::endpoints() const {
  std::vector<std::string> out;
  for (int port : client_ports_) out.push_back("127.0.0.1:" + std::to_string(port));
  return out;
}

tarn::StoreAddress EtcdCluster::address(const std::string& pool) const {
  tarn::StoreAddress address;
  address.scheme = tarn::kEtcdStoreName;
  address.endpoints = endpoints();
  address.pool = pool;
  return address;
}

bool EtcdCluster::wait_until_serving(int index, int timeout_ms) const {
  tarn::EtcdClient client(std::vector<std::string>{endpoints()[index]}, 500);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    tarn::EtcdRange range;
    // Each read gets its own 500 ms deadline, and failures are retried every 50 ms until
    // timeout_ms has passed.
    if (client.range("/health-check", "", std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(500), &range).is_ok()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int EtcdCluster::leader(const std::vector<int>& skip) const {
  for (int i = 0; i < size(); ++i) {
    bool skipped = false;
    for (int s : skip) skipped = skipped || s == i;
    if (skipped) continue;
    const std::string body = "{}";
    // The body {} is two bytes, matching Content-Length: 2; each member is asked at its own client
    // port.
    const std::string reply = http_body(http_exchange(
        client_ports_[i], "POST /v3/maintenance/status HTTP/1.1\r\nHost: etcd\r\nContent-Type: "
                          "application/json\r\nConnection: close\r\nContent-Length: 2\r\n\r\n" + body,
        2));
    // {"header":{...,"member_id":"A",...},...,"leader":"B",...}: this member
    // leads when both ids are the same.
    const auto field = [&](const std::string& name) {
      const std::size_t at = reply.find("\"" + name + "\":\"");
      if (at == std::string::npos) return std::string();
      // Skips the quote before the name and the three characters ":" after it: for "leader" found
      // at 10, the pattern is 6 + 4 = 10 characters long, so the value begins at 20.
      const std::size_t begin = at + name.size() + 4;
      return reply.substr(begin, reply.find('"', begin) - begin);
    };
    const std::string leader = field("leader");
    // A member that does not answer, or answers without a leader field, is passed over.
    if (leader.empty()) continue;
    if (leader == field("member_id")) return i;
  }
  return -1;
}
