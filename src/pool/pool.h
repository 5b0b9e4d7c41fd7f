// tarn::Pool: the token pool. It owns the rules (who gets a token, for how
// long), reads the clock where they need the time, keeps its state in a
// PoolStore (which holds the lock and makes each change durable before the
// reply goes out), and tells its observers about every lease event.
//
//   tarn::Pool pool(store, platform);
//   LeaseReply reply = pool.acquire_lease({"PC-7", "ann", "10.0.0.7", "pc7", "2.1"});
//   if (reply.outcome == LeaseOutcome::kGranted) send(reply.text);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"
#include "pool/event_sequencer.h"
#include "pool/lease_event.h"
#include "pool/pool_state.h"
#include "pool/pool_store.h"

namespace tarn {

// A client's request for a token, as the wire gave it.
struct LeaseRequest {
  std::string token_id;  // the pool keeps its first 8 bytes
  std::string login;
  std::string ip;
  std::string computer;
  std::string app_version;
};

enum class LeaseOutcome {
  kGranted,
  kRefusedPoolFull,
  kRefusedWrongVersion,
  kRenewed,
  kReleased,
  kNoLease,     // the text names no live lease
  kNotStored,   // the change could not be made durable and was undone
  kUnreadable,  // the renewal's start time cannot be read
};

// What the pool did, and the reply body a client gets for it (empty for
// kNotStored and kUnreadable: such a client gets no reply at all).
struct LeaseReply {
  LeaseOutcome outcome = LeaseOutcome::kNotStored;
  std::string text;
  // Why there is no reply: the store's failure (kNotStored) or what is
  // wrong with the text (kUnreadable); Ok otherwise.
  Status cause;
};

class Pool {
 public:
  // Offers the store its sweep (PoolStore::set_sweep) until the pool goes.
  Pool(PoolStore& store, Clock& clock);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Grants a lease of two hours unless the application version is not the
  // required one or the pool is full; a lease held under the same token id
  // is replaced.
  LeaseReply acquire_lease(const LeaseRequest& request);
  // Extends the lease a grant text names to 900 seconds from now. A start
  // time without digits or beyond 64 bits is kUnreadable, after the sweep
  // and before anything else changes.
  LeaseReply renew_lease(const std::string& renewal_text);
  // Ends the lease a grant text names at once, at the request of a client at
  // `requester_ip` (which need not be the holder's); kUnreadable as
  // renew_lease.
  LeaseReply release_lease(const std::string& grant_text, const std::string& requester_ip);
  // Ends the lease of a token id at once, for an administrator named `actor`
  // asking from `requester_ip`.
  LeaseReply force_release(const std::string& token_id, const std::string& actor,
                           const std::string& requester_ip);

  // Drops the leases whose time has run out.
  Status expire_leases();
  // A copy of the pool, after a sweep when `sweep` is set.
  Status snapshot(PoolSnapshot* out, bool sweep = true);
  // Replaces the terms, keeping the leases.
  Status install_terms(const PoolTerms& terms);

  // False while the pool's store cannot be reached (PoolStore::reachable).
  bool store_reachable() { return store_.reachable(); }

  // Observers are attached before the pool serves and live as long as it.
  void add_observer(LeaseObserver* observer) { events_.add_observer(observer); }

 private:
  template <typename Rule>
  Status change(const ChangeScope& scope, Rule rule);

  PoolStore& store_;
  Clock& clock_;
  EventSequencer events_;
};

}  // namespace tarn
