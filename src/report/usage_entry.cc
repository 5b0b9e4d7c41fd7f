#include "report/usage_entry.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace tarn {
namespace {

using Json = nlohmann::ordered_json;

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that the
// text never depends on the C library's time zone or its 32-bit time_t.
void civil_from_days(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

const char* event_name(LeaseEventKind kind) {
  switch (kind) {
    case LeaseEventKind::kGranted: return "grant";
    case LeaseEventKind::kRefusedPoolFull:
    case LeaseEventKind::kRefusedWrongVersion: return "deny";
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
  text.pop_back();
  return text;
}

Json head(uint64_t seq, int64_t time, const char* event) {
  Json object;
  object["seq"] = seq;
  object["time"] = utc_rfc3339(time);
  object["event"] = event;
  return object;
}

}  // namespace

std::string utc_rfc3339(int64_t t) {
  const int64_t days = floor_div(t, 86400);
  const int64_t seconds = t - days * 86400;
  int64_t year;
  unsigned month, day;
  civil_from_days(days, &year, &month, &day);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<long long>(year), month, day, static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string usage_file_name(int64_t t) {
  // "YYYY-MM" is the first seven characters of the RFC 3339 text.
  return kUsageFilePrefix + utc_rfc3339(t).substr(0, 7) + kUsageFileSuffix;
}

std::string lease_entry_text(uint64_t seq, const LeaseEvent& event) {
  Json object = head(seq, event.time, event_name(event.kind));
  const TokenRecord& record = event.record;
  object["token"] = record.token_id;
  // A refused renewal names only a token id and a start time.
  if (event.kind != LeaseEventKind::kRenewalRefused) {
    object["login"] = record.login;
    object["computer"] = record.computer;
    object["ip"] = record.ip;
    object["version"] = record.app_version;
  }
  object["in_use"] = event.in_use;
  if (event.kind == LeaseEventKind::kRefusedPoolFull) object["reason"] = "pool_full";
  if (event.kind == LeaseEventKind::kRefusedWrongVersion) object["reason"] = "wrong_version";
  if (event.kind == LeaseEventKind::kReplaced) {
    const TokenRecord& by = event.replacement;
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
                              const PoolTerms& terms, std::size_t in_use) {
  Json object = head(seq, time, event);
  object["in_use"] = in_use;
  object["capacity"] = terms.token_count;
  object["maintenance"] = utc_rfc3339(terms.maintenance_until);
  object["required_version"] = terms.required_app_version;
  object["definition"] = terms.definition_text;
  return without_brace(object);
}

}  // namespace tarn
