// What each reservation and limit of a policy uses now: the leases held by
// whom it names (for "max N per", the most that one login, computer or
// address holds), for the status JSON and the dashboard.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pool/policy.h"
#include "pool/token_record.h"

namespace tarn {

struct RuleUse {
  const PolicyRule* rule = nullptr;
  std::size_t in_use = 0;
  std::string holder;  // kMaxPer: the login, computer or address that holds the most
};

// One entry per reservation and limit, in the policy's order.
std::vector<RuleUse> policy_use(const std::shared_ptr<const Policy>& policy,
                                const std::vector<TokenRecord>& leases);

}  // namespace tarn
