// EtcdCluster: real etcd members for the tests of the etcd store, started on
// free loopback ports with data directories of their own, and killed (their
// directories removed) when the object goes. POSIX only.
//
//   EtcdCluster cluster(3);
//   ASSERT_TRUE(cluster.ready()) << cluster.why_not_ready();
//   tarn::StoreAddress address = cluster.address("office");
#pragma once

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/child_process.h"
#include "store/store_address.h"

class EtcdCluster {
 public:
  static constexpr const char* kProgram = "/usr/bin/etcd";

  explicit EtcdCluster(int members);

  // True once every member answers a linearizable read (so a leader exists).
  bool ready() const { return ready_; }
  const std::string& why_not_ready() const { return why_not_ready_; }

  int size() const { return static_cast<int>(client_ports_.size()); }
  std::vector<std::string> endpoints() const;
  // The store address of `pool` on every member.
  tarn::StoreAddress address(const std::string& pool) const;
  std::string address_text(const std::string& pool) const { return address(pool).text(); }

  // Sends `number` (SIGKILL, SIGSTOP, SIGCONT) to member `index`. After
  // SIGSTOP it returns once every thread of the member has stopped (bounded),
  // so that nothing sent afterwards is served.
  bool signal(int index, int number);
  // The index of the member that leads now, asked of the members that are not
  // in `skip`; -1 when none says.
  int leader(const std::vector<int>& skip = {}) const;
  // Kills member `index` and starts it again on its ports and data; true
  // once it serves again.
  bool restart(int index);
  // Waits (bounded) until member `index` answers a linearizable read.
  bool wait_until_serving(int index, int timeout_ms) const;

 private:
  // Starts `members` members on new ports; true once every one serves.
  bool start(int members, int attempt);
  std::unique_ptr<testing_process::ChildProcess> start_member(int index) const;

  testing_process::TempDir dir_;
  std::vector<std::vector<std::string>> arguments_;  // of each member
  std::vector<int> client_ports_;
  std::vector<std::unique_ptr<testing_process::ChildProcess>> members_;
  bool ready_ = false;
  std::string why_not_ready_;
};
