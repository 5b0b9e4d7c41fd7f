// tarn::UsageHistory: what the operator's views know about the past. It is
// filled once from the usage log at start (add) and kept up to date from the
// pool's lease events (it is a LeaseObserver); it keeps lease counters since
// the log began and one peak and one denial count per hour (48) and per day
// (90), nothing per lease.
//
//   tarn::UsageHistory history;
//   read_usage_log(dir, [&](const UsageLine& l) { history.add(l); }, &n, &bad);
//   pool.add_observer(&history);
//   UsageSummary s = history.summary(platform.now(), snapshot.in_use());
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "pool/lease_event.h"
#include "report/peak_ring.h"
#include "report/shared_history.h"
#include "usage/usage_log_reader.h"

namespace tarn {

// Lease events counted since the usage log began (or since this process
// started, where there is no log).
struct UsageCounters {
  uint64_t grants = 0;
  uint64_t denials_pool_full = 0;
  uint64_t denials_wrong_version = 0;
  uint64_t denials_policy = 0;  // refused by a rule of the administrator's policy
  uint64_t renewals = 0;
  uint64_t renewals_refused = 0;
  uint64_t releases = 0;        // given back by the holder
  uint64_t force_releases = 0;  // taken away by an administrator
  uint64_t replacements = 0;    // taken away by a new grant of the same token id
  uint64_t expiries = 0;
};

struct UsageSummary {
  UsageCounters counters;
  int64_t counted_since = 0;  // time of the first event counted; 0 when none yet
  std::vector<UsageBucket> hours;  // the last 48 hours, oldest first
  std::vector<UsageBucket> days;   // the last 90 days (UTC), oldest first
};

class UsageHistory final : public LeaseObserver {
 public:
  static constexpr std::size_t kHours = 48;
  static constexpr std::size_t kDays = 90;

  UsageHistory() : hours_(3600, kHours), days_(86400, kDays) {}

  // One line of the usage log, in the order of the log.
  void add(const UsageLine& line);
  void on_lease_event(const LeaseEvent& event) override;

  // Counters and charts as of `now`, when `in_use` tokens are held. With a
  // shared history the charts are the pool's: each period's peak and denials
  // are the larger of this server's and the pool's; the counters stay this
  // server's.
  UsageSummary summary(int64_t now, std::size_t in_use) const;

  // Takes the charts' periods from `shared` too (a pool served by several
  // servers); set before the first summary.
  void share(SharedHistory* shared) { shared_ = shared; }

 private:
  enum class Kind { kOther, kGrant, kDenyPoolFull, kDenyWrongVersion, kDenyPolicy, kRenew,
                    kRenewRefused,
                    kRelease, kForceRelease, kReplace, kExpire };
  void apply(Kind kind, int64_t time, std::size_t in_use);
  UsageSummary own_summary(int64_t now, std::size_t in_use) const;

  mutable std::mutex mutex_;
  UsageCounters counters_;
  int64_t counted_since_ = 0;
  std::size_t level_ = 0;  // in use after the last event
  PeakRing hours_;
  PeakRing days_;
  SharedHistory* shared_ = nullptr;
};

}  // namespace tarn
