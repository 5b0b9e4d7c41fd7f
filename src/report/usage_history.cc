/*
 * Turns usage-log lines (add) and live lease events (on_lease_event) into one Kind each. Under
 * mutex_, apply bumps the matching counter and records the levels before and after the event in
 * the hourly and daily PeakRing. summary copies these under the lock. When share has set a
 * SharedHistory, it then raises each bucket to the pool's figures for the same start.
 */
#include "report/usage_history.h"

#include <algorithm>

namespace tarn {

void UsageHistory::add(const UsageLine& line) {
  // The log's event names; start and stop only tell the level.
  static constexpr struct {
    const char* event;
    const char* reason;
    Kind kind;
  } kNames[] = {
      {"grant", nullptr, Kind::kGrant},
      {"deny", "pool_full", Kind::kDenyPoolFull},
      {"deny", "wrong_version", Kind::kDenyWrongVersion},
      {"deny", "policy", Kind::kDenyPolicy},
      {"renew", nullptr, Kind::kRenew},
      {"renew_refused", nullptr, Kind::kRenewRefused},
      {"release", nullptr, Kind::kRelease},
      {"force_release", nullptr, Kind::kForceRelease},
      {"replace", nullptr, Kind::kReplace},
      {"expire", nullptr, Kind::kExpire},
  };
  Kind kind = Kind::kOther;
  // The first matching entry wins, and an entry without a reason matches any reason. A deny with
  // an unknown reason and any event not listed stay kOther.
  for (const auto& name : kNames) {
    if (line.event == name.event && (!name.reason || line.reason == name.reason)) {
      kind = name.kind;
      break;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // apply is called for kOther as well; only the counters and counted_since_ are left alone for
  // it.
  apply(kind, line.time, line.in_use);
}

void UsageHistory::on_lease_event(const LeaseEvent& event) {
  // A kind not named in the switch stays kOther.
  Kind kind = Kind::kOther;
  switch (event.kind) {
    case LeaseEventKind::kGranted: kind = Kind::kGrant; break;
    case LeaseEventKind::kRefusedPoolFull: kind = Kind::kDenyPoolFull; break;
    case LeaseEventKind::kRefusedWrongVersion: kind = Kind::kDenyWrongVersion; break;
    case LeaseEventKind::kRefusedPolicy: kind = Kind::kDenyPolicy; break;
    case LeaseEventKind::kRenewed: kind = Kind::kRenew; break;
    case LeaseEventKind::kRenewalRefused: kind = Kind::kRenewRefused; break;
    case LeaseEventKind::kReplaced: kind = Kind::kReplace; break;
    case LeaseEventKind::kExpired: kind = Kind::kExpire; break;
    case LeaseEventKind::kReleased: kind = Kind::kRelease; break;
    case LeaseEventKind::kForceReleased: kind = Kind::kForceRelease; break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  apply(kind, event.time, event.in_use);
}

void UsageHistory::apply(Kind kind, int64_t time, std::size_t in_use) {
  UsageCounters& c = counters_;
  switch (kind) {
    case Kind::kOther: break;
    case Kind::kGrant: ++c.grants; break;
    case Kind::kDenyPoolFull: ++c.denials_pool_full; break;
    case Kind::kDenyWrongVersion: ++c.denials_wrong_version; break;
    case Kind::kDenyPolicy: ++c.denials_policy; break;
    case Kind::kRenew: ++c.renewals; break;
    case Kind::kRenewRefused: ++c.renewals_refused; break;
    case Kind::kRelease: ++c.releases; break;
    case Kind::kForceRelease: ++c.force_releases; break;
    case Kind::kReplace: ++c.replacements; break;
    case Kind::kExpire: ++c.expiries; break;
  }
  // Zero means not yet set, so the time of the first counted event sticks.
  if (kind != Kind::kOther && counted_since_ == 0) counted_since_ = time;
  // Policy refusals count as denials here, beside the two pool refusals.
  const bool denial = kind == Kind::kDenyPoolFull || kind == Kind::kDenyWrongVersion ||
                      kind == Kind::kDenyPolicy;
  // The rings get the level before this event (level_) and after it (in_use); level_ then moves on
  // for the next event.
  hours_.record(time, level_, in_use, denial);
  days_.record(time, level_, in_use, denial);
  level_ = in_use;
}

UsageSummary UsageHistory::own_summary(int64_t now, std::size_t in_use) const {
  std::lock_guard<std::mutex> lock(mutex_);
  UsageSummary summary;
  summary.counters = counters_;
  summary.counted_since = counted_since_;
  summary.hours = hours_.recent(now, in_use);
  summary.days = days_.recent(now, in_use);
  return summary;
}

UsageSummary UsageHistory::summary(int64_t now, std::size_t in_use) const {
  UsageSummary summary = own_summary(now, in_use);
  if (!shared_) return summary;
  // Asked outside the lock: the pool's figures may come over the network.
  for (auto* buckets : {&summary.hours, &summary.days}) {
    if (buckets->empty()) continue;
    const int64_t period = buckets == &summary.hours ? PoolHistory::kHour : PoolHistory::kDay;
    // One read per chart, starting at the oldest bucket's start; an empty chart asks for nothing.
    for (const PeriodTally& tally : shared_->pool_periods(period, buckets->front().start)) {
      for (UsageBucket& bucket : *buckets) {
        if (bucket.start != tally.start) continue;
        bucket.peak = std::max(bucket.peak, tally.peak);
        // This takes the max, not a sum, because pool_periods already includes this server's
        // stored and pending figures. For example, a bucket with peak 3 and a pool tally of 7
        // shows 7. Pool periods with no matching bucket are dropped.
        bucket.denials = std::max(bucket.denials, tally.denials);
      }
    }
  }
  return summary;
}

}  // namespace tarn
