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

}  // namespace

// Runs `rule` (a function of the state and a LeaseChange) as one change of
// the store and publishes its events in order once it is durable. The rule
// may run more than once; only the last run's events count.
template <typename Rule>
Status Pool::change(Rule rule) {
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
        &ticket);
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
  const Status status = change([&](PoolState& state, LeaseChange& lease_change) {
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
      refused.in_use = state.leases.size();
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
  const Status status = change([&](PoolState& state, LeaseChange& lease_change) {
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

LeaseReply Pool::release_lease(const std::string& grant_text) {
  LeaseReply reply;
  const Status status = change([&](PoolState& state, LeaseChange& lease_change) {
    const Renewal named = read_renewal(grant_text);
    if (!named.unreadable.is_ok()) {
      reply = unreadable(named.unreadable);
      expire_rule(state, clock_, lease_change);
      return;
    }
    if (release_rule(state, named, clock_, lease_change)) {
      lease_change.events.back().reply = kReplyAcknowledgement;
      reply = {LeaseOutcome::kReleased, kReplyAcknowledgement, Status::ok()};
    } else {
      reply = {LeaseOutcome::kNoLease, kReplyNoToken, Status::ok()};
    }
  });
  if (reply.outcome == LeaseOutcome::kUnreadable) return reply;
  return status.is_ok() ? reply : not_stored(status);
}

LeaseReply Pool::force_release(const std::string& token_id, const std::string& actor) {
  LeaseReply reply;
  const Status status = change([&](PoolState& state, LeaseChange& lease_change) {
    reply = force_release_rule(state, token_id, actor, clock_, lease_change)
                ? LeaseReply{LeaseOutcome::kReleased, kReplyAcknowledgement, Status::ok()}
                : LeaseReply{LeaseOutcome::kNoLease, kReplyNoToken, Status::ok()};
  });
  return status.is_ok() ? reply : not_stored(status);
}

Status Pool::expire_leases() {
  return change([&](PoolState& state, LeaseChange& lease_change) {
    expire_rule(state, clock_, lease_change);
  });
}

Status Pool::snapshot(PoolSnapshot* out, bool sweep) {
  PoolSnapshot copy;
  const Status status = change([&](PoolState& state, LeaseChange& lease_change) {
    if (sweep) expire_rule(state, clock_, lease_change);
    copy.terms = state.terms;
    copy.leases = state.leases;
  });
  if (status.is_ok()) *out = std::move(copy);
  return status;
}

Status Pool::install_terms(const PoolTerms& terms) {
  return change([&](PoolState& state, LeaseChange& lease_change) {
    state.terms = terms;
    lease_change.must_store = true;
  });
}

}  // namespace tarn
