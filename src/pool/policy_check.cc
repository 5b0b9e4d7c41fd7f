/*
 * Decides whether a new lease may be granted by running three checks on one Holder built from the
 * request: deny and allow lines, then limits read from the census, then reservations against the
 * free tokens. Each check returns the first rule that refuses or null, and the first non-null
 * result is the one reported.
 */
#include "pool/policy_check.h"

#include <array>
#include <cstddef>

namespace tarn {
namespace {

// Any matching deny line refuses at once. For allow lines, each kind is judged on its own: a kind
// that no allow line names is unrestricted, and a kind that some line names needs one of those
// lines to admit the holder. Example: 'allow login ann' and 'allow computer X', with ann on
// computer Y, returns the computer line.
const PolicyRule* refused_by_lists(const Policy& policy, const Holder& holder) {
  for (const PolicyRule& rule : policy.rules) {
    if (rule.kind == RuleKind::kDeny && rule.who.matches(holder)) return &rule;
  }
  // For each kind, the first allow line that names it, and whether any admits the holder.
  std::array<const PolicyRule*, kHolderKinds> first_allow{};
  std::array<bool, kHolderKinds> admitted{};
  for (const PolicyRule& rule : policy.rules) {
    if (rule.kind != RuleKind::kAllow) continue;
    for (std::size_t k = 0; k < kHolderKinds; ++k) {
      const HolderKind kind = static_cast<HolderKind>(k);
      if (!rule.who.names(kind)) continue;
      if (!first_allow[k]) first_allow[k] = &rule;
      if (!admitted[k] && rule.who.matches_kind(holder, kind)) admitted[k] = true;
    }
  }
  for (std::size_t k = 0; k < kHolderKinds; ++k) {
    if (first_allow[k] && !admitted[k]) return first_allow[k];
  }
  return nullptr;
}

// A limit refuses once the count held reaches N, because this grant would make it N+1, so 'max 0'
// refuses every holder it applies to. A 'for' rule applies only to those it names; a 'per' rule
// applies to the holder's own login, computer or address.
const PolicyRule* refused_by_limits(const Policy& policy, const PolicyCensus& census,
                                    const Holder& holder) {
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    const PolicyRule& rule = policy.rules[i];
    if (rule.kind == RuleKind::kMaxFor && rule.who.matches(holder) &&
        census.of_rule(i) >= rule.count) {
      return &rule;
    }
    if (rule.kind == RuleKind::kMaxPer && census.of_holder(rule.per, holder.record) >= rule.count) {
      return &rule;
    }
  }
  return nullptr;
}

// Example: 'reserve 2 for A' with one lease held by A, and 'reserve 3 for B' with five: kept_back
// is 1, because B's surplus adds nothing. With 1 token free the grant would leave 0 < 1, so the A
// line is reported.
const PolicyRule* refused_by_reservations(const Policy& policy, const PolicyCensus& census,
                                          const Holder& holder, int64_t free_tokens) {
  // The tokens the grant would leave free must cover what the reservations
  // that do not name the holder still keep back.
  int64_t kept_back = 0;
  const PolicyRule* first = nullptr;
  for (std::size_t i = 0; i < policy.rules.size(); ++i) {
    const PolicyRule& rule = policy.rules[i];
    if (rule.kind != RuleKind::kReserve || rule.who.matches(holder)) continue;
    const std::size_t used = census.of_rule(i);
    if (used >= rule.count) continue;
    kept_back += static_cast<int64_t>(rule.count - used);
    if (!first) first = &rule;
  }
  // With nothing kept back, first is still null, so this check grants even when free_tokens is 0.
  return free_tokens - 1 < kept_back ? first : nullptr;
}

}  // namespace

const PolicyRule* policy_refusal(const Policy& policy, const PolicyCensus& census,
                                 const TokenRecord& request, int64_t free_tokens) {
  const Holder holder(request);
  if (const PolicyRule* rule = refused_by_lists(policy, holder)) return rule;
  if (const PolicyRule* rule = refused_by_limits(policy, census, holder)) return rule;
  return refused_by_reservations(policy, census, holder, free_tokens);
}

}  // namespace tarn
