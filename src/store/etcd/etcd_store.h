// tarn::EtcdStore: a pool kept in an etcd cluster, shared by every TARN
// server pointed at it. Under "/tarn/POOL/" one key holds the terms, one key
// per lease ("lease/" + token id) holds the lease's record in the state
// text's record form with its real expiry (etcd's own leases only collect
// keys that nobody swept, well after their expiry: a leader change resets
// them to their full time), `count` holds the number of leases, and
// `sweeper` names the server that sweeps expired leases for now.
//
// Each server keeps a copy of the pool (PoolCopy), read whole once and kept
// current by etcd's watch; a change runs on a view of the copy that holds
// only the leases its scope touches, and its difference is committed in one
// transaction that holds only if what it relied on is unchanged:
//   - a renewal compares its own lease key only;
//   - a change that adds, removes or hands over a lease also compares and
//     rewrites `count` (and compares the terms): every such transaction of
//     every server changes `count`, so a grant whose `count` is unchanged
//     was counted against every lease there is, and capacity holds across
//     servers. A new lease key is compared absent (or, replacing one,
//     unchanged).
// When a compare fails, the change waits until the watch has brought the
// copy past what failed and runs again, a bounded number of times. After a
// commit at revision R, no change of this server runs on a copy older than
// R, so nothing is answered from a copy behind a change this server
// acknowledged. A change that stores nothing (a refusal, a look at the pool)
// is answered only once a read-only transaction has confirmed that the keys
// it relied on (its own lease key, the count, the terms) are as the copy
// shows them. The administrator's policy is the key "policy" beside the
// terms: written on its own, read from the copy, and told to a watcher when
// it changes. Expired leases are swept in batches by the one server that
// holds the `sweeper` key (an etcd lease of a few seconds), or by a grant
// that needs their room.
//
// Changes that touch `count` are committed in batches, one batch at a time
// per server (the changes that waited while the last batch ran, one after
// the other on one view, in one transaction), so that its own grants do not
// undo each other and share the cost of a commit. Every change ends within a few seconds: one
// that cannot reach the cluster in time is not stored. One WARN entry says
// when the cluster can no longer be reached, one INFO entry when it can again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "pool/pool_store.h"
#include "store/etcd/etcd_client.h"
#include "store/etcd/pool_copy.h"
#include "store/store_address.h"
#include "store/store_registry.h"

namespace tarn {

class EtcdStore : public PoolStore {
 public:
  EtcdStore(const StoreAddress& address, Clock& clock, Log& log);
  ~EtcdStore() override;
  EtcdStore(const EtcdStore&) = delete;
  EtcdStore& operator=(const EtcdStore&) = delete;

  Status update(const Change& change, uint64_t* ticket, const ChangeScope& scope) override;
  void set_sweep(std::function<void()> sweep) override;
  // Asks the cluster (at most once a second; a change's own exchange counts).
  bool reachable() override;
  // The policy lives in the key "policy" beside the terms, for every server.
  bool keeps_policy() const override { return true; }
  Status read_policy(std::string* text) override;
  Status write_policy(const std::string& text) override;
  void watch_policy(std::function<void(const std::string& text)> changed) override;
  // One read of the terms key as this server's user, with its certificates:
  // a certificate or a password that etcd refuses is an IoError naming it.
  Status check_access(Deadline deadline) override;
  // The pool's history in the same cluster (EtcdHistory).
  std::unique_ptr<PoolHistory> open_history() override;

  // The keys, for the tests and the docs.
  const std::string& terms_key() const { return copy_.terms_key(); }
  const std::string& lease_prefix() const { return copy_.lease_prefix(); }
  const std::string& count_key() const { return copy_.count_key(); }
  // The revision the copy is complete up to, for the tests.
  int64_t copy_revision();

 private:
  // A transaction that stores a change, and what it compares.
  struct Commit {
    std::vector<EtcdCompare> compares;
    std::vector<EtcdOperation> operations;
    bool touches_count = false;
  };
  // What a change must wait for before it runs again: the copy has seen
  // each of these keys leave the revision the failed compare expected.
  using Stale = std::vector<EtcdCompare>;

  // A change that waits for a batch of the changes of the count.
  struct Waiting {
    const Change* change;
    ChangeScope scope;
    Deadline deadline;
    bool taken = false;  // in the batch being committed
    bool done = false;
    Status status;
  };

  // Reads the pool once and starts the watch and the sweeper.
  Status start(Deadline deadline);
  // Reads the whole pool linearizably into the copy.
  Status reread(Deadline deadline);
  // Waits until the copy holds every change this server acknowledged and
  // has moved past `stale`, then builds the view of `scopes`.
  Status fresh_view(const std::vector<ChangeScope>& scopes, const Stale& stale,
                    Deadline deadline, PoolCopy::View* view);
  bool caught_up(const Stale& stale) const;
  // Runs `changes` one after the other on one view and commits the result,
  // again on a fresh view after a failed compare. Without `may_count`, a
  // result that changes the count is not committed and `*counted` says so.
  Status attempt(const std::vector<const Change*>& changes, const std::vector<ChangeScope>& scopes,
                 Deadline deadline, bool may_count, bool* counted);
  // Commits `change` in the next batch of this server's changes of the
  // count: one transaction for the changes that waited while the last ran.
  Status combined(const Change& change, const ChangeScope& scope, Deadline deadline);
  // Asks etcd whether the keys that changes which stored nothing relied on
  // are as the view showed them; those that are not in `*stale`.
  Status confirm(const std::vector<ChangeScope>& scopes, const PoolCopy::View& view,
                 Deadline deadline, Stale* stale);
  static Stale failed_compares(const std::vector<EtcdCompare>& compares,
                               const std::vector<std::string>& reads,
                               const EtcdTxnResult& result);
  // The transaction that turns `view` into `after`; with `grants`, the
  // terms are compared whatever changed (the grant rules read them).
  Status plan(const PoolCopy::View& view, const PoolState& after, bool grants, Deadline deadline,
              Commit* commit);
  // An etcd lease that outlives `expire_time` by the margin.
  Status gc_lease_for(int64_t expire_time, Deadline deadline, int64_t* id);
  void note_contact(const Status& status);

  void watch_loop();
  // Tells the policy's watcher when the copy holds another policy revision.
  void notify_policy();
  void sweep_loop();
  // True while this server holds the sweeper key (taken or kept now).
  bool hold_sweeper();
  // Waits up to `pause` unless the store is closing; false when it is.
  bool pause(std::chrono::milliseconds pause);

  const StoreAddress address_;
  const std::string members_;
  const std::string prefix_;
  const std::string sweeper_key_;
  const std::string instance_;  // this server's name in the sweeper key
  EtcdClient client_;
  Clock& clock_;
  Log& log_;

  std::mutex start_mutex_;
  bool started_ = false;
  std::mutex reread_mutex_;  // one whole read at a time

  mutable std::mutex copy_mutex_;
  std::condition_variable copy_moved_;
  PoolCopy copy_;
  int64_t acknowledged_ = 0;  // the revision of this server's last commit
  std::atomic<bool> restart_watch_{false};

  std::mutex batch_mutex_;
  std::condition_variable batch_done_;
  std::deque<Waiting*> waiting_;  // for the next batch
  bool batching_ = false;         // a batch is being committed
  std::atomic<uint64_t> tickets_{0};
  std::mutex gc_mutex_;
  int64_t gc_lease_ = 0;
  int64_t gc_lease_until_ = 0;  // clock time at which gc_lease_ ends

  std::mutex policy_watch_mutex_;  // held while the policy's watcher is called
  std::function<void(const std::string&)> policy_watch_;
  int64_t policy_told_ = 0;  // the policy revision the watcher was last told of

  std::mutex sweep_mutex_;  // held while the sweep runs
  std::function<void()> sweep_;
  int64_t sweeper_revision_ = 0;  // of the sweeper key as this server last put it

  std::mutex contact_mutex_;
  bool reachable_ = true;
  std::chrono::steady_clock::time_point last_contact_;
  bool contacted_ = false;
  std::mutex probe_mutex_;  // one probe of the cluster at a time

  std::mutex closing_mutex_;
  std::condition_variable closing_cv_;
  std::atomic<bool> closing_{false};
  std::thread watcher_;
  std::thread sweeper_;
};

// Adds the etcd store (scheme "etcd") to `stores`.
void register_etcd_store(StoreRegistry& stores);

}  // namespace tarn
