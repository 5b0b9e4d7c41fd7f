#include "store/etcd/pool_copy.h"

#include <algorithm>

#include "pool/state_text.h"

namespace tarn {
namespace {

// Whether the policy's census counts `a` and `b` alike: the same login,
// computer, address and version.
bool same_holder(const TokenRecord& a, const TokenRecord& b) {
  return a.login == b.login && a.computer == b.computer && a.ip == b.ip &&
         a.app_version == b.app_version;
}

}  // namespace

PoolCopy::PoolCopy(const std::string& prefix)
    : terms_key_(prefix + "terms"), policy_key_(prefix + "policy"), count_key_(prefix + "count"), lease_prefix_(prefix + "lease/") {}

void PoolCopy::reset(const std::vector<EtcdKeyValue>& kvs, int64_t revision) {
  terms_ = PoolTerms();
  terms_revision_ = 0;
  policy_text_.clear();
  policy_revision_ = 0;
  count_revision_ = 0;
  leases_.clear();
  by_expiry_.clear();
  census_ = PolicyCensus(census_.policy());
  for (const EtcdKeyValue& kv : kvs) put(kv);
  revision_ = revision;
}

void PoolCopy::apply(const EtcdWatchEvent& event) {
  // One transaction's events share its revision: those of the revision the
  // copy has reached may still be to come (and the others come again
  // harmlessly).
  if (event.kv.mod_revision < revision_) return;
  if (event.deleted) {
    remove(event.kv.key);
  } else {
    put(event.kv);
  }
  revision_ = event.kv.mod_revision;
}

void PoolCopy::put(const EtcdKeyValue& kv) {
  if (kv.key == terms_key_) {
    terms_ = parse_terms_text(kv.value);
    terms_revision_ = kv.mod_revision;
    return;
  }
  if (kv.key == count_key_) {
    count_revision_ = kv.mod_revision;
    return;
  }
  if (kv.key == policy_key_) {
    policy_text_ = kv.value;
    policy_revision_ = kv.mod_revision;
    return;
  }
  if (kv.key.compare(0, lease_prefix_.size(), lease_prefix_) != 0) return;
  const std::string id = kv.key.substr(lease_prefix_.size());
  Held held;
  // A value that is not a record (or names another token id) is left to
  // etcd's collection; it counts for nothing.
  if (!parse_record_text(kv.value, &held.record) || id != held.record.token_id) {
    remove(kv.key);
    return;
  }
  held.value = kv.value;
  held.create_revision = kv.create_revision;
  held.mod_revision = kv.mod_revision;
  const auto known = leases_.find(id);
  if (known != leases_.end() && same_holder(known->second.record, held.record)) {
    // A renewal (or a new grant to the same holder): the census counts
    // holders, not expiries, so the policy's counts stay as they are.
    by_expiry_.erase({known->second.record.expire_time, id});
    by_expiry_.emplace(held.record.expire_time, id);
    known->second = std::move(held);
    return;
  }
  remove(kv.key);
  by_expiry_.emplace(held.record.expire_time, id);
  census_.add(held.record);
  leases_.emplace(id, std::move(held));
}

void PoolCopy::remove(const std::string& key) {
  if (key == terms_key_) {
    terms_ = PoolTerms();
    terms_revision_ = 0;
    return;
  }
  if (key == count_key_) {
    count_revision_ = 0;
    return;
  }
  if (key == policy_key_) {
    policy_text_.clear();
    policy_revision_ = 0;
    return;
  }
  if (key.compare(0, lease_prefix_.size(), lease_prefix_) != 0) return;
  const auto it = leases_.find(key.substr(lease_prefix_.size()));
  if (it == leases_.end()) return;
  by_expiry_.erase({it->second.record.expire_time, it->first});
  census_.remove(it->second.record);
  leases_.erase(it);
}

int64_t PoolCopy::key_revision(const std::string& key) const {
  if (key == terms_key_) return terms_revision_;
  if (key == count_key_) return count_revision_;
  if (key.compare(0, lease_prefix_.size(), lease_prefix_) != 0) return 0;
  const auto it = leases_.find(key.substr(lease_prefix_.size()));
  return it == leases_.end() ? 0 : it->second.mod_revision;
}

bool PoolCopy::has_expired(int64_t now) const {
  return !by_expiry_.empty() && by_expiry_.begin()->first < now;
}

void PoolCopy::add_to_view(View& view, const Held& held) const {
  view.state.leases.push_back(held.record);
  view.before.emplace(held.record.token_id, held);
}

void PoolCopy::add_expired(View& view, int64_t now, std::size_t batch,
                           const std::set<std::string>& skip) const {
  std::size_t added = 0;
  for (auto it = by_expiry_.begin(); it != by_expiry_.end() && it->first < now && added < batch;
       ++it) {
    if (skip.count(it->second)) continue;
    add_to_view(view, leases_.at(it->second));
    ++added;
  }
}

PoolCopy::View PoolCopy::view(const std::vector<ChangeScope>& scopes, int64_t now,
                              std::size_t batch) const {
  View view;
  view.state.terms = terms_;
  view.terms_revision = terms_revision_;
  view.count_revision = count_revision_;
  using Kind = ChangeScope::Kind;
  bool whole = false, live = false, sweep = false;
  std::size_t grants = 0;
  std::set<std::string> ids;
  std::shared_ptr<const Policy> policy;
  for (const ChangeScope& scope : scopes) {
    if (scope.policy) policy = scope.policy;
    whole = whole || scope.kind == Kind::kWholePool;
    live = live || scope.kind == Kind::kLiveLeases;
    sweep = sweep || scope.kind == Kind::kExpired;
    if (scope.kind == Kind::kLeaseAndRoom) ++grants;
    if ((scope.kind == Kind::kLease || scope.kind == Kind::kLeaseAndRoom) &&
        !scope.token_id.empty()) {
      ids.insert(scope.token_id);
    }
  }
  if (whole || live) {
    std::vector<const Held*> held;
    held.reserve(leases_.size());
    for (const auto& entry : leases_) {
      if (!whole && entry.second.record.expire_time < now) continue;
      held.push_back(&entry.second);
    }
    // The order of the grants: a lease granted anew under a held id keeps
    // its key (and creation) but starts later.
    std::sort(held.begin(), held.end(), [](const Held* a, const Held* b) {
      return a->record.start_time != b->record.start_time
                 ? a->record.start_time < b->record.start_time
                 : a->create_revision < b->create_revision;
    });
    for (const Held* lease : held) add_to_view(view, *lease);
    // A live view shows what is held now; the expired leases wait for the
    // sweep and count for nothing here.
    if (!whole) return view;
  } else {
    for (const std::string& id : ids) {
      const auto it = leases_.find(id);
      if (it != leases_.end()) add_to_view(view, it->second);
    }
    // No room for the grants without the expired leases: a batch of them
    // comes along, for the rules to sweep before they count.
    const std::size_t others = leases_.size() - view.state.leases.size();
    if (sweep || (grants > 0 && static_cast<int64_t>(others + grants) >
                                    static_cast<int64_t>(terms_.token_count))) {
      add_expired(view, now, batch, ids);
    }
  }
  view.state.others = leases_.size() - view.state.leases.size();
  if (policy) {
    if (census_.policy() != policy) {
      census_ = PolicyCensus(policy);
      for (const auto& entry : leases_) census_.add(entry.second.record);
    }
    view.state.census = census_;
  }
  return view;
}

}  // namespace tarn
