// tarn::EtcdStore: a pool kept in an etcd cluster, shared by every TARN
// server pointed at it. Under "/tarn/POOL/" one key holds the terms and one
// key per lease ("lease/" + token id) holds the lease's record in the state
// text's record form, with its real expiry (etcd's own leases only collect
// keys that nobody swept, well after their expiry: a leader change resets
// them to their full time).
//
// A change reads the whole pool linearizably, runs on that copy and, when it
// must be stored, writes what it changed in one transaction that holds only
// if nothing it relied on changed meanwhile: the terms key and every lease
// key it writes or deletes still have the modification revision it read, and
// when it adds a lease, no lease key was written since the read (so the count
// it granted against is still true). Otherwise it reads and runs again. A
// change that stores nothing (a refusal, a snapshot) needs only the read.
//
// Changes of one server run one at a time (their events keep the order in
// which they took effect), each within a few seconds: one that cannot reach
// the cluster in time is not stored. One WARN entry says when the cluster
// can no longer be reached, one INFO entry when it can again.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "pool/pool_store.h"
#include "store/etcd_client.h"
#include "store/store_address.h"

namespace tarn {

class EtcdStore : public PoolStore {
 public:
  EtcdStore(const StoreAddress& address, Clock& clock, Log& log);

  Status update(const Change& change, uint64_t* ticket) override;
  // Asks the cluster (at most once a second; a change's own exchange counts).
  bool reachable() override;

  // The keys, for the tests and the docs.
  const std::string& terms_key() const { return terms_key_; }
  const std::string& lease_prefix() const { return lease_prefix_; }

 private:
  // The pool as read, with what the commit compares against.
  struct ReadPool {
    PoolState state;
    int64_t revision = 0;
    int64_t terms_revision = 0;                     // 0: no terms stored
    std::map<std::string, int64_t> lease_revisions; // by key
    std::map<std::string, std::string> lease_values;  // by key
  };

  Status read_pool(Deadline deadline, ReadPool* out);
  Status commit(const ReadPool& before, const PoolState& after, Deadline deadline,
                bool* committed);
  // An etcd lease that outlives `expire_time` by the margin.
  Status gc_lease_for(int64_t expire_time, Deadline deadline, int64_t* id);
  // Notes the outcome of an exchange with the cluster; logs a change of
  // reachability.
  void note_contact(const Status& status);

  const std::string members_;
  const std::string terms_key_;
  const std::string lease_prefix_;
  EtcdClient client_;
  Clock& clock_;
  Log& log_;

  std::timed_mutex mutex_;  // one change at a time
  uint64_t tickets_ = 0;
  int64_t gc_lease_ = 0;
  int64_t gc_lease_until_ = 0;  // clock time at which gc_lease_ ends
  std::minstd_rand jitter_;

  std::mutex contact_mutex_;
  bool reachable_ = true;
  std::chrono::steady_clock::time_point last_contact_;
  bool contacted_ = false;
  std::mutex probe_mutex_;  // one probe of the cluster at a time
};

}  // namespace tarn
