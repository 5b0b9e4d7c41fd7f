// tarn::PolicyCensus: the counts a policy's rules read, kept over the leases
// held (one lease added or removed at a time, so that a grant costs as many
// matches as the policy has counted rules, never a walk over the pool): for
// each reservation and "max N for" rule, the leases its members hold; for
// each kind of a "max N per" rule, the leases of each login, computer or
// address.
//
//   PolicyCensus census(policy);
//   for (const TokenRecord& lease : state.leases) census.add(lease);
//   census.of_rule(0);   // leases held by whom rule 0 names
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pool/policy.h"
#include "pool/token_record.h"

namespace tarn {

class PolicyCensus {
 public:
  // Counts nothing: no policy is in force.
  PolicyCensus() = default;
  explicit PolicyCensus(std::shared_ptr<const Policy> policy);

  const std::shared_ptr<const Policy>& policy() const { return policy_; }
  // Leases counted so far (added and not removed).
  std::size_t counted() const { return counted_; }

  void add(const TokenRecord& lease);
  void remove(const TokenRecord& lease);

  // Leases held by whom rule `index` (a reservation or "max N for") names.
  std::size_t of_rule(std::size_t index) const { return per_rule_[index]; }
  // Leases held under the same login, computer or address as `holder`
  // (counted only for the kinds that a "max N per" rule names).
  std::size_t of_holder(HolderKind per, const TokenRecord& holder) const;
  // The most leases one login, computer or address holds, and its name.
  std::size_t highest(HolderKind per, std::string* who) const;

 private:
  void count(const TokenRecord& lease, int step);

  std::shared_ptr<const Policy> policy_;
  std::size_t counted_ = 0;
  std::vector<std::size_t> per_rule_;
  std::array<bool, kHolderKinds> per_kind_used_{};
  std::array<std::unordered_map<std::string, std::size_t>, kHolderKinds> per_kind_;
};

}  // namespace tarn
