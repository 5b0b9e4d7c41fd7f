// use_table: who used the tokens in the last 30 days, per login and per
// group of the policy in force, from the spans of LeaseSpans and the leases
// held now. For each: the token-hours (every lease's time held inside the
// window, summed), the most leases held at once, and the requests refused.
//
// A lease counts from its grant to its end, clipped to the window; a lease
// held now counts up to now (also one whose grant the log does not show: it
// counts from its grant as the pool keeps it). Renewals extend a lease and
// are not leases of their own. A group counts the leases and refusals of
// every holder its members name, as the policy's rules count them (a login
// in two groups counts in both); a holder no group names has no group row.
// Without a policy, or with one without groups, there are no group rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pool/policy.h"
#include "pool/token_record.h"
#include "report/lease_spans.h"

namespace tarn {

struct UseRow {
  std::string name;       // the login, or the group's name
  int line = 0;           // a group's line in the policy file
  int64_t held_seconds = 0;
  std::size_t peak = 0;   // the most leases held at once
  uint64_t refused = 0;   // requests refused (pool full, wrong version, policy)

  double token_hours() const { return static_cast<double>(held_seconds) / 3600.0; }
};

struct UseTable {
  int64_t from = 0;  // the window: the 30 days before `to`
  int64_t to = 0;
  std::vector<UseRow> logins;  // most token-hours first, then by name
  std::vector<UseRow> groups;  // in the policy's order, each group of it
  std::size_t unreadable_lines = 0;  // lines of the usage log that could not be read
  std::string read_error;            // why a file of the usage log could not be read

  // Nothing to show: no use, no group, and the log was read whole.
  bool empty() const {
    return logins.empty() && groups.empty() && unreadable_lines == 0 && read_error.empty();
  }
};

UseTable use_table(UseRecords records, const std::shared_ptr<const Policy>& policy,
                   const std::vector<TokenRecord>& held, int64_t now);

}  // namespace tarn
