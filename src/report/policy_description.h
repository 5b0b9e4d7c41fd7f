// What a policy means, in words, for `tarn --check-policy`: its groups with
// their members, then each rule with its line, its text and what it does.
#pragma once

#include <string>
#include <vector>

#include "pool/policy.h"

namespace tarn {

std::string describe_policy(const Policy& policy);

// Whom a list of members names: "logins ann, bob; addresses 10.9.0.0/16
// (10.9.0.0 to 10.9.255.255)".
std::string describe_members(const std::vector<Member>& members);

}  // namespace tarn
