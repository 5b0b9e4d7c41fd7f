// tarn::EtcdHistory: the pool's figures per hour and per day in etcd, one
// small key per period: "/tarn/POOL/history/hour/" or ".../day/" and the
// period's start as 12 digits (so that keys sort by time), holding
// "PEAK DENIALS" as text. A merge reads a key and writes the merged figures
// with a compare on that key alone, again from a fresh read when another
// server wrote it meanwhile. Creating a period's key removes the keys of
// that kind older than the dashboard shows (with a margin), so the history
// stays a few hundred keys however long the pool runs.
#pragma once

#include <string>

#include "pool/pool_history.h"
#include "store/etcd/etcd_client.h"
#include "store/store_address.h"

namespace tarn {

class EtcdHistory : public PoolHistory {
 public:
  explicit EtcdHistory(const StoreAddress& address);

  Status merge(int64_t period, const std::vector<PeriodTally>& tallies) override;
  Status read(int64_t period, int64_t since, std::vector<PeriodTally>* tallies) override;

  // "/tarn/POOL/history/hour/000001765500000" and the like.
  std::string key_of(int64_t period, int64_t start) const;

 private:
  std::string prefix_of(int64_t period) const;
  Status merge_one(int64_t period, const PeriodTally& tally, Deadline deadline);

  const std::string prefix_;  // "/tarn/POOL/history/"
  EtcdClient client_;
};

}  // namespace tarn
