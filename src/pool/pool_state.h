// PoolTerms and PoolState: what a pool is made of. The terms bound it (how
// many tokens, until when, for which application version); the leases are
// the tokens in use, in the order they were granted (or loaded).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pool/token_record.h"

namespace tarn {

struct PoolTerms {
  int32_t token_count = 0;        // capacity; 0 grants nothing
  int64_t maintenance_until = 0;  // seconds since 1970 UTC
  std::string required_app_version;  // empty: any version may lease
  std::string definition_text;

  bool operator==(const PoolTerms& other) const {
    return token_count == other.token_count && maintenance_until == other.maintenance_until &&
           required_app_version == other.required_app_version &&
           definition_text == other.definition_text;
  }
};

// True once terms are installed: a capacity, a maintenance date or a
// definition text is set.
inline bool holds_pool(const PoolTerms& terms) {
  return terms.token_count != 0 || terms.maintenance_until != 0 || !terms.definition_text.empty();
}

// Capacity minus leases held, in 32-bit arithmetic: below zero when the
// capacity was lowered under the number of leases held.
inline int32_t remaining_tokens(const PoolTerms& terms, std::size_t in_use) {
  return static_cast<int32_t>(static_cast<uint32_t>(terms.token_count) -
                              static_cast<uint32_t>(in_use));
}

struct PoolState {
  PoolTerms terms;
  std::vector<TokenRecord> leases;
  // Leases held that this state leaves out: a store that keeps a large pool
  // may hand a change only the leases it can touch, and count the rest here.
  std::size_t others = 0;
  bool state_flag = false;  // carried with the state; nothing reads it

  // Every lease held, those in `leases` and the others.
  std::size_t held() const { return leases.size() + others; }
  int32_t remaining() const { return remaining_tokens(terms, held()); }
  // Position of the lease with this token id, or -1.
  std::ptrdiff_t find(const std::string& token_id) const {
    for (std::size_t i = 0; i < leases.size(); ++i) {
      if (token_id == leases[i].token_id) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
};

// A copy of the pool taken under the lock, to be read without it.
struct PoolSnapshot {
  PoolTerms terms;
  std::vector<TokenRecord> leases;
  std::size_t in_use() const { return leases.size(); }
  int32_t remaining() const { return remaining_tokens(terms, leases.size()); }
};

}  // namespace tarn
