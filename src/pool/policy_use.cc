/*
 * Builds a fresh census from the given leases and reports, in policy order, one RuleUse for each
 * rule whose who is counted and for each 'max N per' rule. A null policy gives an empty list. Each
 * rule pointer points into *policy.
 */
#include "pool/policy_use.h"

#include "pool/policy_census.h"

namespace tarn {

std::vector<RuleUse> policy_use(const std::shared_ptr<const Policy>& policy,
                                const std::vector<TokenRecord>& leases) {
  std::vector<RuleUse> uses;
  if (!policy) return uses;
  PolicyCensus census(policy);
  for (const TokenRecord& lease : leases) census.add(lease);
  for (std::size_t i = 0; i < policy->rules.size(); ++i) {
    const PolicyRule& rule = policy->rules[i];
    RuleUse use;
    use.rule = &rule;
    if (rule.counts_who()) {
      use.in_use = census.of_rule(i);
    } else if (rule.kind == RuleKind::kMaxPer) {
      // For 'max N per' the figure is the largest single holder, and its name goes into
      // use.holder.
      use.in_use = census.highest(rule.per, &use.holder);
    } else {
      continue;
    }
    uses.push_back(std::move(use));
  }
  return uses;
}

}  // namespace tarn
