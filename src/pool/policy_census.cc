/*
 * Keeps running counts of held leases for one policy. add and remove each pass a lease to count.
 * count bumps each reserve or max-for rule whose who matches the lease, and the lease's holder key
 * in the map of each kind that some max-per rule names. of_holder and highest read those maps.
 * Without a policy, add and remove do nothing, and the counts stay right only if each removed
 * lease was added before.
 */
#include "pool/policy_census.h"

#include <cctype>
#include <utility>

namespace tarn {
namespace {

// The key of a holder in the per-kind counts: logins and computers without
// regard to case, as the rules compare them.
std::string holder_key(HolderKind kind, const TokenRecord& lease) {
  std::string key;
  switch (kind) {
    case HolderKind::kAddress:
      return lease.ip;
    case HolderKind::kVersion:
      return lease.app_version;
    case HolderKind::kLogin:
      key = lease.login;
      break;
    case HolderKind::kComputer:
      key = lease.computer;
      break;
  }
  // Folds case, so logins "Zoe" and "ZOE" share one count.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

std::size_t index_of(HolderKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

PolicyCensus::PolicyCensus(std::shared_ptr<const Policy> policy) : policy_(std::move(policy)) {
  if (!policy_) return;
  per_rule_.assign(policy_->rules.size(), 0);
  for (const PolicyRule& rule : policy_->rules) {
    // Only kinds named by a max-per rule are counted; count never writes the map of any other
    // kind.
    if (rule.kind == RuleKind::kMaxPer) per_kind_used_[index_of(rule.per)] = true;
  }
}

void PolicyCensus::add(const TokenRecord& lease) { count(lease, 1); }

void PolicyCensus::remove(const TokenRecord& lease) { count(lease, -1); }

void PolicyCensus::count(const TokenRecord& lease, int step) {
  if (!policy_) return;
  // A step of -1 cast to size_t wraps, so adding it subtracts one in unsigned arithmetic.
  counted_ += static_cast<std::size_t>(step);
  const Holder holder(lease);
  for (std::size_t i = 0; i < policy_->rules.size(); ++i) {
    const PolicyRule& rule = policy_->rules[i];
    if (rule.counts_who() && rule.who.matches(holder)) per_rule_[i] += static_cast<std::size_t>(step);
  }
  for (std::size_t k = 0; k < kHolderKinds; ++k) {
    if (!per_kind_used_[k]) continue;
    auto& counts = per_kind_[k];
    const std::string key = holder_key(static_cast<HolderKind>(k), lease);
    if (step > 0) {
      ++counts[key];
    } else {
      const auto it = counts.find(key);
      // Erases a key when it reaches zero, so highest never reports a holder with no leases; a key
      // that is not present is ignored.
      if (it != counts.end() && --it->second == 0) counts.erase(it);
    }
  }
}

std::size_t PolicyCensus::of_holder(HolderKind per, const TokenRecord& holder) const {
  const auto& counts = per_kind_[index_of(per)];
  const auto it = counts.find(holder_key(per, holder));
  return it == counts.end() ? 0 : it->second;
}

std::size_t PolicyCensus::highest(HolderKind per, std::string* who) const {
  std::size_t most = 0;
  who->clear();
  for (const auto& entry : per_kind_[index_of(per)]) {
    // Ties go to the smaller key: with "bob" and "amy" holding 2 each, "amy" is reported in either
    // visiting order. An empty map gives 0 and an empty name.
    if (entry.second > most || (entry.second == most && entry.first < *who)) {
      most = entry.second;
      *who = entry.first;
    }
  }
  return most;
}

}  // namespace tarn
