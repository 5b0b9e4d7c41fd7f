#include "store/etcd/etcd_history.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tarn {
namespace {

constexpr int kAttemptMilliseconds = 2000;

// How far back keys are kept: a little more than the dashboard shows.
int64_t kept_seconds(int64_t period) {
  return period == PoolHistory::kDay ? 100 * PoolHistory::kDay : 72 * PoolHistory::kHour;
}

Deadline deadline_in(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

std::string value_of(const PeriodTally& tally) {
  return std::to_string(tally.peak) + " " + std::to_string(tally.denials);
}

// "PEAK DENIALS"; a value in another form counts as nothing.
PeriodTally tally_of(int64_t start, const std::string& value) {
  PeriodTally tally;
  tally.start = start;
  unsigned long long peak = 0, denials = 0;
  if (std::sscanf(value.c_str(), "%llu %llu", &peak, &denials) == 2) {
    tally.peak = static_cast<std::size_t>(peak);
    tally.denials = denials;
  }
  return tally;
}

}  // namespace

EtcdHistory::EtcdHistory(const StoreAddress& address)
    : prefix_("/tarn/" + address.pool + "/history/"), client_(address, kAttemptMilliseconds) {}

std::string EtcdHistory::prefix_of(int64_t period) const {
  return prefix_ + (period == kDay ? "day/" : "hour/");
}

std::string EtcdHistory::key_of(int64_t period, int64_t start) const {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%012" PRId64, start);
  return prefix_of(period) + digits;
}

Status EtcdHistory::merge(int64_t period, const std::vector<PeriodTally>& tallies) {
  const Deadline deadline = deadline_in(10);
  for (const PeriodTally& tally : tallies) {
    const Status status = merge_one(period, tally, deadline);
    if (!status.is_ok()) return status;
  }
  return Status::ok();
}

Status EtcdHistory::merge_one(int64_t period, const PeriodTally& tally, Deadline deadline) {
  const std::string key = key_of(period, tally.start);
  // Servers that merge into one key at the same moment take turns: each try
  // that lost to another reads again, until the deadline passes.
  while (std::chrono::steady_clock::now() < deadline) {
    EtcdRange range;
    Status status = client_.range(key, "", deadline, &range);
    if (!status.is_ok()) return status;
    PeriodTally merged = tally;
    int64_t revision = 0;  // a missing key's
    if (!range.kvs.empty()) {
      const PeriodTally stored = tally_of(tally.start, range.kvs[0].value);
      merged.peak = std::max(stored.peak, tally.peak);
      merged.denials = stored.denials + tally.denials;
      revision = range.kvs[0].mod_revision;
    }
    bool succeeded = false;
    status = client_.txn({{key, "", EtcdCompare::Result::kEqual, revision}},
                         {{false, key, value_of(merged), 0}}, deadline, &succeeded);
    if (!status.is_ok()) return status;
    if (!succeeded) continue;
    if (revision == 0) {
      // A new period: the periods no dashboard shows any more go.
      const Status pruned = client_.delete_range(
          prefix_of(period), key_of(period, tally.start - kept_seconds(period)), deadline);
      (void)pruned;  // tried again at the next new period
    }
    return Status::ok();
  }
  return Status::conflict("the pool's history at " + key +
                          " was changed by others at every try until the deadline");
}

Status EtcdHistory::read(int64_t period, int64_t since, std::vector<PeriodTally>* tallies) {
  const std::string prefix = prefix_of(period);
  EtcdRange range;
  const Status status =
      client_.range(key_of(period, since), prefix_end(prefix), deadline_in(2), &range);
  if (!status.is_ok()) return status;
  std::vector<PeriodTally> read;
  for (const EtcdKeyValue& kv : range.kvs) {
    const int64_t start = std::strtoll(kv.key.c_str() + prefix.size(), nullptr, 10);
    read.push_back(tally_of(start, kv.value));
  }
  *tallies = std::move(read);
  return Status::ok();
}

}  // namespace tarn
