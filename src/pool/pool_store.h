// tarn::PoolStore: where a pool's state lives and how a change of it becomes
// durable. The Pool hands every change to its store as a function over the
// state; the store runs it with the state held exclusively and returns once
// the result is durable, or has undone it and says why. The embedded store
// keeps the state in memory and writes it as one value; a distributed store
// reads the state, runs the change and commits it only if nobody else
// changed the state meanwhile, running the change again otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/status.h"
#include "pool/pool_history.h"
#include "pool/pool_state.h"

namespace tarn {

// Which leases a change can touch. A store that keeps a large pool hands the
// change only those (and counts the rest in PoolState::others); a store that
// holds the whole pool in memory may hand it everything. Leases whose expiry
// has passed are handed over only where the change may sweep them: a sweep
// that the store could not store would report expiries twice.
struct ChangeScope {
  enum class Kind {
    kWholePool,     // every lease, expired or not
    kLiveLeases,    // every lease whose expiry has not passed (nothing to sweep)
    kLease,         // the lease of `token_id`, expired or not
    kLeaseAndRoom,  // as kLease, and expired leases when the pool has no room
    kExpired,       // a batch of leases whose expiry has passed
  };
  Kind kind = Kind::kWholePool;
  std::string token_id;
  // A grant under a policy: the state's census must count every lease held
  // under this policy (PoolState::census). Null: the census is not read.
  std::shared_ptr<const Policy> policy;
};

class PoolStore {
 public:
  // Changes the state in place; true when the change must be stored. It may
  // run more than once, so it keeps nothing of an earlier run.
  using Change = std::function<bool(PoolState& state)>;

  virtual ~PoolStore() = default;

  // Runs `change` and waits until the state it produced (or, when it stored
  // nothing, the state it saw) is durable. Sets `*ticket` before the change
  // runs: every call gets the next number, in the order in which the changes
  // took effect, so that what they did can be told in that order. Not Ok:
  // the change (and anything that built on it) is undone.
  virtual Status update(const Change& change, uint64_t* ticket,
                        const ChangeScope& scope = ChangeScope()) = 0;

  // A store that sweeps expired leases on its own schedule calls `sweep`
  // (which runs a kExpired change through update) when one is due; empty
  // stops the calls, and returns once no call is running.
  virtual void set_sweep(std::function<void()> sweep) { (void)sweep; }

  // False while the place that keeps the pool cannot be reached, so that a
  // server can stop saying it is up. A local store is always reachable.
  virtual bool reachable() { return true; }

  // Whether the store keeps the administrator's policy with the pool, for
  // every server of the pool to apply the same one. A store that does not
  // leaves it beside each server's own state.
  virtual bool keeps_policy() const { return false; }
  // The policy text stored with the pool; NotFound when there is none.
  virtual Status read_policy(std::string* text) {
    (void)text;
    return Status::unsupported("this store keeps no policy");
  }
  // Replaces the policy text stored with the pool.
  virtual Status write_policy(const std::string& text) {
    (void)text;
    return Status::unsupported("this store keeps no policy");
  }
  // Calls `changed` with the text (empty when it was removed) whenever the
  // stored policy changes, on a thread of the store, one call at a time;
  // empty stops the calls and returns once none is running.
  virtual void watch_policy(std::function<void(const std::string& text)> changed) {
    (void)changed;
  }

  // Asks the place that keeps the pool, once, whether this server may use
  // it (a cluster that checks certificates or users), before anything is
  // served or stored. Ok when it may; Unavailable when nobody answered
  // before `deadline` (the answer may come later); another code, with a
  // message naming what was refused, when it may not. A local store: Ok.
  virtual Status check_access(std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return Status::ok();
  }

  // The pool's figures per hour and per day, kept with the pool where
  // several servers serve it, so that each dashboard shows the pool's; null
  // for a store of one server, whose own usage log has them.
  virtual std::unique_ptr<PoolHistory> open_history() { return nullptr; }
};

}  // namespace tarn
