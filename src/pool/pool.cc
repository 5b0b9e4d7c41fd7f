#include "pool/pool.h"

#include <utility>

#include "pool/lease.h"
#include "pool/pool_definition.h"
#include "pool/reply_text.h"

namespace tarn {
namespace {

LeaseReply not_stored(const Status& cause) {
  return {LeaseOutcome::kNotStored, std::string(), cause};
}

LeaseReply unreadable(const Status& cause) {
  return {LeaseOutcome::kUnreadable, std::string(), cause};
}

// The scope of a change that names one lease: its id as the pool keeps it.
ChangeScope lease_scope(const std::string& token_id, ChangeScope::Kind kind) {
  TokenRecord named;
  named.set_token_id(token_id);
  // An id the pool would cut names no lease at all (renewals compare whole ids).
  ChangeScope scope;
  scope.kind = kind;
  scope.token_id = named.token_id == token_id || kind == ChangeScope::Kind::kLeaseAndRoom
                       ? std::string(named.token_id)
                       : std::string();
  return scope;
}

// The token id a renewal or release text names, or "" when it cannot be read.
std::string named_id(const std::string& text) {
  const Renewal renewal = read_renewal(text);
  return renewal.well_formed ? renewal.token_id : std::string();
}

}  // namespace

Pool::Pool(PoolStore& store, Clock& clock) : store_(store), clock_(clock) {
  store_.set_sweep([this] { (void)expire_leases(); });
}

Pool::~Pool() { store_.set_sweep({}); }

// Runs `rule` (a function of the state and a LeaseChange) as one change of
// the store and publishes its events in order once it is durable. The rule
// may run more than once; only the last run's events count.
template <typename Rule>
Status Pool::change(const ChangeScope& scope, Rule rule) {
  LeaseChange last;
  uint64_t ticket = 0;
  Status status;
  try {
    status = store_.update(
        [&](PoolState& state) {
          last = LeaseChange();
          rule(state, last);
          return last.must_store;
        },
        &ticket, scope);
  } catch (...) {
    if (ticket != 0) events_.publish(ticket, {});
    throw;
  }
  events_.publish(ticket, status.is_ok() ? std::move(last.events) : std::vector<LeaseEvent>());
  return status;
}

LeaseReply Pool::acquire_lease(const LeaseRequest& request) {
  const PoolDefinition& definition = pool_definition();
  LeaseReply reply;
  const ChangeScope scope = lease_scope(request.token_id, ChangeScope::Kind::kLeaseAndRoom);
  const Status status = change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    // The record is built from the clock as the grant is made: the expiry
    // first, then the start time from a second reading.
    const int64_t expire_time = clock_.now() + int64_t{definition.lease_hours} * 3600;
    const int64_t start_time = clock_.now();
    const TokenRecord record(definition.token_type, state.terms.maintenance_until,
                             request.token_id, definition.lease_hours, request.login, request.ip,
                             start_time, expire_time, request.computer, request.app_version);
    const std::string& required = state.terms.required_app_version;
    if (!required.empty() && required != request.app_version) {
      LeaseEvent refused;
      refused.kind = LeaseEventKind::kRefusedWrongVersion;
      refused.record = record;
      refused.time = start_time;
      refused.reply = kReplyWrongVersion;
      refused.in_use = state.held();
      lease_change.events.push_back(std::move(refused));
      reply = {LeaseOutcome::kRefusedWrongVersion, kReplyWrongVersion, Status::ok()};
      return;
    }
    std::string grant;
    if (acquire_rule(state, record, grant, clock_, lease_change)) {
      reply = {LeaseOutcome::kGranted, std::move(grant), Status::ok()};
    } else {
      reply = {LeaseOutcome::kRefusedPoolFull, kReplyNoToken, Status::ok()};
    }
  });
  return status.is_ok() ? reply : not_stored(status);
}

LeaseReply Pool::renew_lease(const std::string& renewal_text) {
  LeaseReply reply;
  const ChangeScope scope = lease_scope(named_id(renewal_text), ChangeScope::Kind::kLease);
  const Status status = change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    const Renewal renewal = read_renewal(renewal_text);
    if (!renewal.unreadable.is_ok()) {
      // Swept all the same, as the renewal would have swept first.
      reply = unreadable(renewal.unreadable);
      expire_rule(state, clock_, lease_change);
      return;
    }
    // A renewal that renews nothing is refused, so that a client whose lease
    // ran out or was replaced asks for a token again instead of running on.
    reply = renew_rule(state, renewal, clock_, lease_change)
                ? LeaseReply{LeaseOutcome::kRenewed, kReplyAcknowledgement, Status::ok()}
                : LeaseReply{LeaseOutcome::kNoLease, kReplyNoToken, Status::ok()};
  });
  if (reply.outcome == LeaseOutcome::kUnreadable) return reply;
  return status.is_ok() ? reply : not_stored(status);
}

LeaseReply Pool::release_lease(const std::string& grant_text, const std::string& requester_ip) {
  LeaseReply reply;
  const ChangeScope scope = lease_scope(named_id(grant_text), ChangeScope::Kind::kLease);
  const Status status = change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    const Renewal named = read_renewal(grant_text);
    if (!named.unreadable.is_ok()) {
      reply = unreadable(named.unreadable);
      expire_rule(state, clock_, lease_change);
      return;
    }
    if (release_rule(state, named, clock_, lease_change)) {
      lease_change.events.back().reply = kReplyAcknowledgement;
      lease_change.events.back().requester_ip = requester_ip;
      reply = {LeaseOutcome::kReleased, kReplyAcknowledgement, Status::ok()};
    } else {
      reply = {LeaseOutcome::kNoLease, kReplyNoToken, Status::ok()};
    }
  });
  if (reply.outcome == LeaseOutcome::kUnreadable) return reply;
  return status.is_ok() ? reply : not_stored(status);
}

LeaseReply Pool::force_release(const std::string& token_id, const std::string& actor,
                               const std::string& requester_ip) {
  LeaseReply reply;
  // Scoped by the id as a lease keeps it: only its first 8 bytes count.
  const ChangeScope scope = lease_scope(stored_token_id(token_id), ChangeScope::Kind::kLease);
  const Status status = change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    if (force_release_rule(state, token_id, actor, clock_, lease_change)) {
      lease_change.events.back().requester_ip = requester_ip;
      reply = {LeaseOutcome::kReleased, kReplyAcknowledgement, Status::ok()};
    } else {
      reply = {LeaseOutcome::kNoLease, kReplyNoToken, Status::ok()};
    }
  });
  return status.is_ok() ? reply : not_stored(status);
}

Status Pool::expire_leases() {
  ChangeScope scope;
  scope.kind = ChangeScope::Kind::kExpired;
  return change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    expire_rule(state, clock_, lease_change);
  });
}

Status Pool::snapshot(PoolSnapshot* out, bool sweep) {
  PoolSnapshot copy;
  // A swept copy needs only the live leases; the sweep itself is left to
  // the changes that store it.
  ChangeScope scope;
  scope.kind = sweep ? ChangeScope::Kind::kLiveLeases : ChangeScope::Kind::kWholePool;
  const Status status = change(scope, [&](PoolState& state, LeaseChange& lease_change) {
    if (sweep) expire_rule(state, clock_, lease_change);
    copy.terms = state.terms;
    copy.leases = state.leases;
  });
  if (status.is_ok()) *out = std::move(copy);
  return status;
}

Status Pool::install_terms(const PoolTerms& terms) {
  // The terms touch no lease.
  return change(lease_scope(std::string(), ChangeScope::Kind::kLease), [&](PoolState& state, LeaseChange& lease_change) {
    state.terms = terms;
    lease_change.must_store = true;
  });
}

}  // namespace tarn
