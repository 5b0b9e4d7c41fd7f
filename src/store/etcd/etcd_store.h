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
// Changes of one server run side by side, except those that add a lease:
// such a change is run again under a lock of its own, so that the grants of
// one server do not keep undoing each other (those of two servers still
// may, and are run again). Every change ends within a few seconds: one that
// cannot reach the cluster in time is not stored. Tickets are handed out as
// the changes start; two changes of one server that touch the same lease at
// the same moment may take effect in the other order. One WARN entry says when the cluster
// can no longer be reached, one INFO entry when it can again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "pool/pool_store.h"
#include "store/etcd/etcd_client.h"
#include "store/store_address.h"
#include "store/store_registry.h"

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
  // Commits the difference; with `may_add` false, a difference that adds a
  // lease is not committed and `*adds_lease` says so.
  Status commit(const ReadPool& before, const PoolState& after, bool may_add, Deadline deadline,
                bool* committed, bool* adds_lease);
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

  // Attempts to read, change and commit once; `*adds_lease` says whether the
  // change wanted to add a lease (when `adding` is false it then commits nothing).
  Status attempt(const Change& change, bool adding, Deadline deadline, bool* committed,
                 bool* adds_lease);
  void pause_after_conflict();

  std::timed_mutex grant_mutex_;  // one change that adds a lease at a time
  std::atomic<uint64_t> tickets_{0};
  std::mutex gc_mutex_;
  int64_t gc_lease_ = 0;
  int64_t gc_lease_until_ = 0;  // clock time at which gc_lease_ ends
  std::mutex jitter_mutex_;
  std::minstd_rand jitter_;

  std::mutex contact_mutex_;
  bool reachable_ = true;
  std::chrono::steady_clock::time_point last_contact_;
  bool contacted_ = false;
  std::mutex probe_mutex_;  // one probe of the cluster at a time
};

// Adds the etcd store (scheme "etcd") to `stores`.
void register_etcd_store(StoreRegistry& stores);

}  // namespace tarn
