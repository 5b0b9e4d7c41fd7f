// The lease operations: granting, renewing and sweeping expired leases. The
// caller holds lock_pool() around each of them; they read the clock through
// the platform exactly where the rules need the time.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/data.h"
#include "pool/message_coding.h"
#include "pool/pool_definition.h"

namespace {

constexpr const char kSaveFailed[] =
    "The token pool could not be saved after a lease change; the change holds "
    "only until the server stops.";

bool same_id(const TokenRecord& record, const char* token_id) {
  return std::strcmp(record.token_id, token_id) == 0;
}

// A renewal's start time, at full 64-bit width on every build (a 32-bit
// reading would refuse every lease granted after January 2038). The error
// texts are the ones the front end has always reported.
int64_t start_time_field(const std::vector<std::string>& fields) {
  // No fifth field, or an empty one that ends the text, counts as 0.
  if (fields.size() < 5 || (fields.size() == 5 && fields[4].empty())) return 0;
  try {
    return static_cast<int64_t>(std::stoll(fields[4]));
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stol argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stol argument out of range");
  }
}

}  // namespace

std::size_t Data::expire_leases() {
  // One pass that keeps the survivors in order; the clock is read afresh for
  // every record, as a walk that erases one record at a time would read it.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].expire_time < platform().now()) continue;
    if (kept != i) tokens[kept] = std::move(tokens[i]);
    ++kept;
  }
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(kept), tokens.end());
  return tokens.size();
}

bool Data::acquire_lease(const TokenRecord& record, std::string& grant_text) {
  expire_leases();

  bool replaced = false;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (same_id(tokens[i], record.token_id)) {
      remove_token(i);
      replaced = true;
    }
  }

  if (static_cast<int64_t>(tokens.size()) >= token_count) {
    // The held lease is gone even though nothing is granted in its place.
    if (replaced && !save_state()) log().error("%s", kSaveFailed);
    return false;
  }

  add_token(record);
  if (!save_state()) log().error("%s", kSaveFailed);

  const PoolDefinition& definition = pool_definition();
  grant_text = tarn::encode_message({definition.grant_label, record.token_id,
                                     definition.operation_keyword,
                                     std::to_string(record.expire_time),
                                     std::to_string(record.start_time)});
  return true;
}

bool Data::renew_lease(const std::string& renewal_text) {
  expire_leases();

  const PoolDefinition& definition = pool_definition();
  std::vector<std::string> fields;
  if (!tarn::decode_message(renewal_text, &fields) || fields.size() < 3) return false;
  if (fields[0] != definition.renewal_label || fields[1].empty() ||
      fields[2] != definition.operation_keyword) {
    return false;
  }
  const int64_t start_time = start_time_field(fields);

  for (TokenRecord& record : tokens) {
    // Compared as whole texts: an id of more than 8 characters (or one with
    // a NUL in it) names no record.
    if (fields[1] == record.token_id && record.start_time == start_time) {
      record.expire_time = platform().now() + definition.renewal_seconds;
      if (!save_state()) log().error("%s", kSaveFailed);
      return true;
    }
  }
  return false;
}
