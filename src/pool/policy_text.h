// Reading a policy from its text: one rule or group a line, "#" starts a
// comment, words are separated by blanks or commas, and keywords are read
// without regard to case:
//
//   # the analysts always find two tokens free
//   group analysts = login ann bob carol
//   group buildfarm = computer BUILD-*
//   reserve 2 for group analysts
//   max 1 per login
//   max 3 for group buildfarm
//   deny address 10.9.0.0/16
//   allow login ann bob carol dave, computer BUILD-*
//
// Whom a line names is a list of kinds, each followed by its names:
// "login" / "logins", "computer(s)", "address(es)" (an address or a CIDR
// range, IPv4 or IPv6), "version(s)", "group(s)" (groups defined on earlier
// lines; a second "group" line of the same name adds members).
#pragma once

#include <string>

#include "pool/policy.h"

namespace tarn {

// Parses the policy text of the file `name`. On a fault returns false and
// sets `*error` to a message naming the file, line and reason, for example
// "office.policy:4: unknown group 'analyst'"; `*policy` is then unchanged.
bool parse_policy(const std::string& name, const std::string& text, Policy* policy,
                  std::string* error);

// Reads the file at `path` (a regular file of at most 64 KiB) and parses it.
bool read_policy_file(const std::string& path, Policy* policy, std::string* error);

}  // namespace tarn
