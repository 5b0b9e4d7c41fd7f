#include "report/peak_ring.h"

#include <algorithm>

#include "usage/utc_time.h"

namespace tarn {

PeakRing::Slot& PeakRing::slot_of(int64_t index) {
  const int64_t n = static_cast<int64_t>(slots_.size());
  return slots_[static_cast<std::size_t>(((index % n) + n) % n)];
}

const PeakRing::Slot& PeakRing::slot_of(int64_t index) const {
  const int64_t n = static_cast<int64_t>(slots_.size());
  return slots_[static_cast<std::size_t>(((index % n) + n) % n)];
}

void PeakRing::record(int64_t time, std::size_t before, std::size_t after, bool denial) {
  const int64_t index = period_index(time, period_);
  Slot& slot = slot_of(index);
  if (slot.index > index) return;  // the slot already holds a later period
  if (slot.index != index) {
    slot = Slot{};
    slot.index = index;
    slot.open = before;
    slot.peak = before;
  }
  slot.peak = std::max(slot.peak, after);
  if (denial) ++slot.denials;
}

std::vector<UsageBucket> PeakRing::recent(int64_t now, std::size_t level_now) const {
  const int64_t last = period_index(now, period_);
  const std::size_t count = slots_.size();
  std::vector<UsageBucket> buckets(count);
  // Backwards from now: a period with changes tells the level before it
  // (its open); a period without changes held the level that followed it.
  std::size_t level = level_now;
  for (std::size_t back = 0; back < count; ++back) {
    const int64_t index = last - static_cast<int64_t>(back);
    UsageBucket& bucket = buckets[count - 1 - back];
    bucket.start = index * period_;
    const Slot& slot = slot_of(index);
    if (slot.index == index) {
      bucket.peak = std::max(slot.peak, back == 0 ? level_now : 0);
      bucket.denials = slot.denials;
      level = slot.open;
    } else {
      bucket.peak = level;
    }
  }
  return buckets;
}

}  // namespace tarn
