// The lease rules: granting, renewing, releasing and sweeping expired leases,
// as changes of a PoolState, each named `..._rule` (Pool's methods of the
// same verb run them as one change of its store). They read the clock
// exactly where the rules need the time, note every event, and say whether
// the change must be stored; whoever calls them holds the state exclusively
// (the pool's store does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/status.h"
#include "pool/lease_event.h"
#include "pool/pool_state.h"

namespace tarn {

// What one change did.
struct LeaseChange {
  std::vector<LeaseEvent> events;
  bool must_store = false;  // the state differs from the stored one in a way that counts
};

// What a renewal text names: the token id and the start time of the grant.
struct Renewal {
  bool well_formed = false;  // labels right and a token id present
  std::string token_id;
  int64_t start_time = 0;
  // InvalidArgument when the labels are right but the start time cannot be
  // read at all (no digits, or beyond 64 bits): such a renewal is answered
  // by nobody, as it has always been, and its cause is told to the operator.
  Status unreadable;
};

// Reads a renewal (or release) text as the grant coded it. A text whose
// fixed fields differ is not well formed. A start time with no digits, or
// one out of the 64-bit range, makes the renewal unreadable; a start time
// with a sign other than "-", blanks or other characters around its digits
// names no lease (its start time is kept, but the renewal is not well
// formed).
Renewal read_renewal(const std::string& text);

// Drops the leases whose expiry has passed; the clock is read afresh for each
// lease. A lease whose expiry is the current second stays. Nothing is stored
// for it: removals reach the store with the next change that counts.
std::size_t expire_rule(PoolState& state, Clock& clock, LeaseChange& change);

// Sweeps, drops any lease of the same token id, and appends `record` unless
// the pool is full. `grant_text` is set only when granted.
bool acquire_rule(PoolState& state, const TokenRecord& record, std::string& grant_text,
                  Clock& clock, LeaseChange& change);

// Sweeps and moves the named lease's expiry to now + the renewal period.
bool renew_rule(PoolState& state, const Renewal& renewal, Clock& clock, LeaseChange& change);

// Sweeps and ends the named lease at once (kReleased).
bool release_rule(PoolState& state, const Renewal& renewal, Clock& clock, LeaseChange& change);

// Sweeps and ends the lease of `token_id` at once (kForceReleased by `actor`).
bool force_release_rule(PoolState& state, const std::string& token_id,
                        const std::string& actor, Clock& clock, LeaseChange& change);

}  // namespace tarn
