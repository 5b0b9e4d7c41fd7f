// tarn::PeakRing: tokens in use and denials per period (hour or day) over the
// last `count` periods, in a fixed array: one slot per period, reused as time
// moves on, so memory stays the same however long the server runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarn {

// One period of a chart.
struct UsageBucket {
  int64_t start = 0;        // seconds since 1970 UTC
  std::size_t peak = 0;     // most tokens in use at once during the period
  uint64_t denials = 0;     // requests refused during the period
};

class PeakRing {
 public:
  PeakRing(int64_t period_seconds, std::size_t count)
      : period_(period_seconds), slots_(count) {}

  // A change at `time` from `before` tokens in use to `after`; `denial` when
  // a request was refused. Changes older than the ring holds are dropped.
  void record(int64_t time, std::size_t before, std::size_t after, bool denial);

  // The `count` periods up to the one holding `now`, oldest first. A period
  // without changes keeps the level that held through it, read backwards from
  // `level_now` (the tokens in use at `now`).
  std::vector<UsageBucket> recent(int64_t now, std::size_t level_now) const;

 private:
  struct Slot {
    int64_t index = INT64_MIN;  // which period the slot holds
    std::size_t open = 0;       // in use when the period's first change came
    std::size_t peak = 0;
    uint64_t denials = 0;
  };

  Slot& slot_of(int64_t index);
  const Slot& slot_of(int64_t index) const;

  int64_t period_;
  std::vector<Slot> slots_;
};

}  // namespace tarn
