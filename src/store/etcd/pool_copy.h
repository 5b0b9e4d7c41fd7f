// tarn::PoolCopy: a server's copy of a pool kept in etcd, complete up to one
// revision: the terms, the revision of the count key and every lease with the
// revisions of its key. Whole reads and watch events keep it current; a
// change is handed a view of it (the leases its scope may touch) without
// asking etcd, and the view remembers what the commit must compare.
//
//   PoolCopy copy("/tarn/office/");
//   copy.reset(range.kvs, range.revision);
//   PoolCopy::View view = copy.view(scope, clock.now(), 100);
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pool/pool_state.h"
#include "pool/pool_store.h"
#include "pool/token_record.h"
#include "store/etcd/etcd_client.h"

namespace tarn {

class PoolCopy {
 public:
  // One stored lease: its record, the value it was read from and its key's revisions.
  struct Held {
    TokenRecord record;
    std::string value;
    int64_t create_revision = 0;
    int64_t mod_revision = 0;
  };

  // What a change sees, and what its commit compares against.
  struct View {
    PoolState state;
    std::unordered_map<std::string, Held> before;  // the leases in `state`, by token id
    int64_t terms_revision = 0;  // 0: no terms stored
    int64_t count_revision = 0;  // 0: no count stored
  };

  // `prefix` is the pool's, "/tarn/POOL/".
  explicit PoolCopy(const std::string& prefix);

  // Replaces everything with a whole read of the prefix at `revision`.
  void reset(const std::vector<EtcdKeyValue>& kvs, int64_t revision);
  // Applies one watch event; an event below revision() is already in.
  void apply(const EtcdWatchEvent& event);

  // Every change up to this revision is in the copy.
  int64_t revision() const { return revision_; }
  // The modification revision of a key of the pool as the copy has it; 0
  // when the copy does not hold it.
  int64_t key_revision(const std::string& key) const;
  // Leases whose expiry is before `now`.
  bool has_expired(int64_t now) const;
  std::size_t size() const { return leases_.size(); }

  // The view of `scopes` at `now` (one whole-pool scope, or any number of
  // the others, for changes that run one after the other on the view);
  // expired leases come at most `batch` at a time, the oldest first.
  View view(const std::vector<ChangeScope>& scopes, int64_t now, std::size_t batch) const;

  const std::string& terms_key() const { return terms_key_; }
  const std::string& count_key() const { return count_key_; }
  const std::string& lease_prefix() const { return lease_prefix_; }

 private:
  void put(const EtcdKeyValue& kv);
  void remove(const std::string& key);
  void add_to_view(View& view, const Held& held) const;
  void add_expired(View& view, int64_t now, std::size_t batch,
                   const std::set<std::string>& skip) const;

  const std::string terms_key_;
  const std::string count_key_;
  const std::string lease_prefix_;
  PoolTerms terms_;
  int64_t terms_revision_ = 0;
  int64_t count_revision_ = 0;
  int64_t revision_ = 0;
  std::unordered_map<std::string, Held> leases_;  // by token id
  std::set<std::pair<int64_t, std::string>> by_expiry_;  // expire time, token id
};

}  // namespace tarn
