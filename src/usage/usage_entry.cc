/*
 * Builds the usage log's entries as one-line JSON text with keys in insertion order
 * (ordered_json), without the closing brace so that sealing can add the mac after it. head puts
 * seq, time and event first. lease_entry_text and server_entry_text then add their fields in a
 * fixed order, and without_brace produces the final text.
 */
#include "usage/usage_entry.h"

#include <nlohmann/json.hpp>

#include "usage/utc_time.h"

namespace tarn {
namespace {

using Json = nlohmann::ordered_json;

// The three refusal kinds all share "deny"; the "reason" field added in lease_entry_text tells
// them apart. A value outside the listed kinds falls through to "unknown".
const char* event_name(LeaseEventKind kind) {
  switch (kind) {
    case LeaseEventKind::kGranted: return "grant";
    case LeaseEventKind::kRefusedPoolFull:
    case LeaseEventKind::kRefusedWrongVersion:
    case LeaseEventKind::kRefusedPolicy: return "deny";
    case LeaseEventKind::kRenewed: return "renew";
    case LeaseEventKind::kRenewalRefused: return "renew_refused";
    case LeaseEventKind::kReplaced: return "replace";
    case LeaseEventKind::kExpired: return "expire";
    case LeaseEventKind::kReleased: return "release";
    case LeaseEventKind::kForceReleased: return "force_release";
  }
  return "unknown";
}

// Texts from the wire may be anything; bytes that are not UTF-8 become
// U+FFFD rather than failing the entry.
std::string without_brace(const Json& object) {
  std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  // A dumped object always ends in '}', so this drops exactly the closing brace.
  text.pop_back();
  return text;
}

// These three keys come first in every entry, for both lease and server entries.
Json head(uint64_t seq, int64_t time, const char* event) {
  Json object;
  object["seq"] = seq;
  object["time"] = rfc3339_utc(time);
  object["event"] = event;
  return object;
}

}  // namespace

std::string lease_entry_text(uint64_t seq, const LeaseEvent& event) {
  Json object = head(seq, event.time, event_name(event.kind));
  const tarn::TokenRecord& record = event.record;
  object["token"] = record.token_id;
  // A refused renewal names only a token id and a start time.
  if (event.kind != LeaseEventKind::kRenewalRefused) {
    object["login"] = record.login;
    object["computer"] = record.computer;
    object["ip"] = record.ip;
    object["version"] = record.app_version;
  }
  // in_use is written for every lease event, refused renewals included, so every lease line
  // carries a count.
  object["in_use"] = event.in_use;
  if (event.kind == LeaseEventKind::kRefusedPoolFull) object["reason"] = "pool_full";
  if (event.kind == LeaseEventKind::kRefusedWrongVersion) object["reason"] = "wrong_version";
  if (event.kind == LeaseEventKind::kRefusedPolicy) {
    object["reason"] = "policy";
    object["rule_line"] = event.rule_line;
    object["rule"] = event.rule_text;
  }
  // "by" comes after the top-level holder keys, so a scan for the first "login" finds the replaced
  // holder, not the new one.
  if (event.kind == LeaseEventKind::kReplaced) {
    const tarn::TokenRecord& by = event.replacement;
    Json holder;
    holder["login"] = by.login;
    holder["computer"] = by.computer;
    holder["ip"] = by.ip;
    holder["version"] = by.app_version;
    object["by"] = std::move(holder);
  }
  if (event.kind == LeaseEventKind::kForceReleased) object["admin"] = event.actor;
  // Who asked: a grant text names a lease, it does not prove its sender holds it.
  if (event.kind == LeaseEventKind::kReleased || event.kind == LeaseEventKind::kForceReleased) {
    object["from_ip"] = event.requester_ip;
  }
  return without_brace(object);
}

std::string server_entry_text(uint64_t seq, int64_t time, const char* event,
                              const PoolTerms& terms, std::size_t in_use,
                              const std::string& server) {
  Json object = head(seq, time, event);
  object["in_use"] = in_use;
  object["capacity"] = terms.token_count;
  // The maintenance time is written in the same RFC 3339 UTC form as "time".
  object["maintenance"] = rfc3339_utc(terms.maintenance_until);
  object["required_version"] = terms.required_app_version;
  object["definition"] = terms.definition_text;
  // With an empty name the key is left off entirely, so a single-server log has no "server" field.
  if (!server.empty()) object["server"] = server;
  return without_brace(object);
}

}  // namespace tarn
