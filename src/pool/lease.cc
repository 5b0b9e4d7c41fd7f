// The lease rules as changes of a PoolState. Whoever calls them holds the
// state exclusively; they read the clock exactly where the rules need the
// time and note an event for every lease that comes, changes or goes.
#include "pool/lease.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pool/message_coding.h"
#include "pool/pool_definition.h"
#include "pool/reply_text.h"

namespace tarn {
namespace {

bool same_id(const TokenRecord& record, const char* token_id) {
  return std::strcmp(record.token_id, token_id) == 0;
}

LeaseEvent event_of(LeaseEventKind kind, const TokenRecord& record, int64_t time,
                    const PoolState& state, std::string reply = std::string()) {
  LeaseEvent event;
  event.kind = kind;
  event.record = record;
  event.time = time;
  event.reply = std::move(reply);
  event.in_use = state.held();
  return event;
}

bool all_digits(const std::string& text, std::size_t from) {
  if (from >= text.size()) return false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A renewal's start time, at full 64-bit width on every build (a 32-bit
// reading would refuse every lease granted after January 2038). Only "-" and
// digits make a start time: a "+", blanks or anything after the digits would
// let many texts name one lease, so such a field names none (`exact` false).
// A field with no digits at all, or beyond 64 bits, is InvalidArgument.
Status start_time_field(const std::vector<std::string>& fields, int64_t* time, bool* exact) {
  *exact = true;
  *time = 0;
  // No fifth field, or an empty one that ends the text, counts as 0.
  if (fields.size() < 5 || (fields.size() == 5 && fields[4].empty())) return Status::ok();
  const std::string& field = fields[4];
  if (field.find_first_of("0123456789") == std::string::npos) {
    return Status::invalid_argument("the renewal's start time has no digits");
  }
  if (!all_digits(field, field[0] == '-' ? 1 : 0)) {
    *exact = false;
    return Status::ok();
  }
  errno = 0;
  const long long value = std::strtoll(field.c_str(), nullptr, 10);
  if (errno == ERANGE) {
    return Status::invalid_argument("the renewal's start time lies beyond 64 bits");
  }
  *time = static_cast<int64_t>(value);
  return Status::ok();
}

// Removes every lease of `token_id` (normally at most one), noting each.
bool remove_id(PoolState& state, const char* token_id, LeaseEventKind kind, int64_t now,
               LeaseChange& change, const TokenRecord* replacement = nullptr,
               const std::string& actor = std::string()) {
  bool removed = false;
  for (std::size_t i = state.leases.size(); i-- > 0;) {
    if (!same_id(state.leases[i], token_id)) continue;
    TokenRecord gone = std::move(state.leases[i]);
    state.leases.erase(state.leases.begin() + static_cast<std::ptrdiff_t>(i));
    LeaseEvent event = event_of(kind, gone, now, state);
    if (replacement) event.replacement = *replacement;
    event.actor = actor;
    change.events.push_back(std::move(event));
    removed = true;
  }
  return removed;
}

// The lease a renewal or release names: same id (compared as whole texts, so
// an id of more than 8 characters names none) and same start time.
TokenRecord* find_named(PoolState& state, const Renewal& renewal) {
  if (!renewal.well_formed) return nullptr;
  for (TokenRecord& record : state.leases) {
    if (renewal.token_id == record.token_id && record.start_time == renewal.start_time) {
      return &record;
    }
  }
  return nullptr;
}

TokenRecord named_record(const Renewal& renewal) {
  TokenRecord record;
  record.set_token_id(renewal.token_id);
  record.start_time = renewal.start_time;
  return record;
}

}  // namespace

Renewal read_renewal(const std::string& text) {
  const PoolDefinition& definition = pool_definition();
  Renewal renewal;
  std::vector<std::string> fields;
  if (!decode_message(text, &fields) || fields.size() < 3) return renewal;
  if (fields[0] != definition.renewal_label || fields[1].empty() ||
      fields[2] != definition.operation_keyword) {
    return renewal;
  }
  bool exact = true;
  renewal.unreadable = start_time_field(fields, &renewal.start_time, &exact);
  if (!renewal.unreadable.is_ok()) return renewal;
  renewal.token_id = fields[1];
  renewal.well_formed = exact;
  return renewal;
}

std::size_t expire_rule(PoolState& state, Clock& clock, LeaseChange& change) {
  // One pass that keeps the survivors in order; the clock is read afresh for
  // every lease, as a walk that erases one lease at a time would read it.
  std::vector<TokenRecord>& leases = state.leases;
  std::size_t kept = 0;
  std::vector<std::pair<TokenRecord, int64_t>> expired;
  for (std::size_t i = 0; i < leases.size(); ++i) {
    const int64_t now = clock.now();
    if (leases[i].expire_time < now) {
      expired.emplace_back(std::move(leases[i]), now);
      continue;
    }
    if (kept != i) leases[kept] = std::move(leases[i]);
    ++kept;
  }
  leases.erase(leases.begin() + static_cast<std::ptrdiff_t>(kept), leases.end());
  // Each event counts the leases held right after its own removal.
  for (std::size_t i = 0; i < expired.size(); ++i) {
    LeaseEvent event = event_of(LeaseEventKind::kExpired, expired[i].first, expired[i].second, state);
    event.in_use = state.held() + (expired.size() - 1 - i);
    change.events.push_back(std::move(event));
  }
  return state.held();
}

bool acquire_rule(PoolState& state, const TokenRecord& record, std::string& grant_text,
                  Clock& clock, LeaseChange& change) {
  expire_rule(state, clock, change);
  const int64_t now = record.start_time;
  if (remove_id(state, record.token_id, LeaseEventKind::kReplaced, now, change, &record)) {
    // The held lease is gone even if nothing is granted in its place.
    change.must_store = true;
  }
  if (static_cast<int64_t>(state.held()) >= state.terms.token_count) {
    change.events.push_back(
        event_of(LeaseEventKind::kRefusedPoolFull, record, now, state, kReplyNoToken));
    return false;
  }

  state.leases.push_back(record);
  change.must_store = true;
  const PoolDefinition& definition = pool_definition();
  grant_text = encode_message({definition.grant_label, record.token_id,
                               definition.operation_keyword, std::to_string(record.expire_time),
                               std::to_string(record.start_time)});
  change.events.push_back(event_of(LeaseEventKind::kGranted, record, now, state, grant_text));
  return true;
}

bool renew_rule(PoolState& state, const Renewal& renewal, Clock& clock, LeaseChange& change) {
  expire_rule(state, clock, change);
  TokenRecord* lease = find_named(state, renewal);
  const int64_t now = clock.now();
  if (!lease) {
    change.events.push_back(event_of(LeaseEventKind::kRenewalRefused, named_record(renewal), now,
                                     state, kReplyNoToken));
    return false;
  }
  lease->expire_time = now + pool_definition().renewal_seconds;
  change.must_store = true;
  change.events.push_back(
      event_of(LeaseEventKind::kRenewed, *lease, now, state, kReplyAcknowledgement));
  return true;
}

bool release_rule(PoolState& state, const Renewal& renewal, Clock& clock, LeaseChange& change) {
  expire_rule(state, clock, change);
  const TokenRecord* lease = find_named(state, renewal);
  if (!lease) return false;
  const std::string token_id = lease->token_id;
  change.must_store = true;
  return remove_id(state, token_id.c_str(), LeaseEventKind::kReleased, clock.now(), change);
}

bool force_release_rule(PoolState& state, const std::string& token_id,
                        const std::string& actor, Clock& clock, LeaseChange& change) {
  expire_rule(state, clock, change);
  // Named as a client names it: only the first 8 bytes count, as for a grant.
  const std::string stored = stored_token_id(token_id);
  if (state.find(stored) < 0) return false;
  change.must_store = true;
  return remove_id(state, stored.c_str(), LeaseEventKind::kForceReleased, clock.now(), change,
                   nullptr, actor);
}

}  // namespace tarn
