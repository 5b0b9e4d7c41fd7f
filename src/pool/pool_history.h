// tarn::PoolHistory: the figures per hour and per day of a pool that several
// servers serve, kept where all of them see them, so that each server's
// dashboard describes the pool rather than itself. Every server adds what it
// saw: the most tokens in use at once (the larger figure wins) and the
// requests it refused (they add up).
//
//   history.merge(PoolHistory::kHour, {{start_of_hour, 7, 2}});
//   std::vector<PeriodTally> hours;
//   history.read(PoolHistory::kHour, now - 48 * 3600, &hours);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/status.h"

namespace tarn {

struct PeriodTally {
  int64_t start = 0;      // seconds since 1970 UTC, a multiple of the period
  std::size_t peak = 0;   // most tokens in use at once
  uint64_t denials = 0;   // requests refused
};

class PoolHistory {
 public:
  static constexpr int64_t kHour = 3600;
  static constexpr int64_t kDay = 86400;

  virtual ~PoolHistory() = default;
  // Adds this server's figures of the periods (kHour or kDay) in `tallies`.
  virtual Status merge(int64_t period, const std::vector<PeriodTally>& tallies) = 0;
  // The periods that start at or after `since` and that any server added
  // to, oldest first.
  virtual Status read(int64_t period, int64_t since, std::vector<PeriodTally>* tallies) = 0;
};

}  // namespace tarn
