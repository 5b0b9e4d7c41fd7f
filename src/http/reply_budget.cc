#include "http/reply_budget.h"

namespace tarn {

ReplyBudget::Build::Build(ReplyBudget& budget, std::chrono::steady_clock::time_point give_up)
    : budget_(budget) {
  std::unique_lock<std::mutex> lock(budget_.mutex_);
  turn_ = budget_.turn_.wait_until(lock, give_up, [&] { return budget_.building_ < kBuilds; });
  if (!turn_) return;
  ++budget_.building_;
  room_ = budget_.in_flight_ < budget_.budget_;
}

ReplyBudget::Build::~Build() {
  if (!turn_) return;
  {
    const std::lock_guard<std::mutex> lock(budget_.mutex_);
    --budget_.building_;
  }
  budget_.turn_.notify_one();
}

ReplyBudget::Hold::Hold(ReplyBudget& budget, std::size_t bytes)
    : budget_(budget), bytes_(budget.take(bytes)) {}

ReplyBudget::Hold::~Hold() {
  if (granted()) budget_.give(bytes_);
}

std::size_t ReplyBudget::take(std::size_t bytes) {
  if (bytes <= small_) return 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (in_flight_ + bytes > budget_) return kRefused;
  in_flight_ += bytes;
  return bytes;
}

void ReplyBudget::give(std::size_t bytes) {
  if (bytes == 0) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  in_flight_ -= bytes;
  freed_ += bytes;
}

bool ReplyBudget::should_give_back() {
  // Giving memory back walks the allocator's heaps: worth it once a
  // sixteenth of the budget was freed and nothing large is in flight, or
  // after the whole budget's worth under steady load.
  const std::lock_guard<std::mutex> lock(mutex_);
  const bool worth = freed_ >= budget_ || (in_flight_ == 0 && freed_ >= budget_ / 16);
  if (worth) freed_ = 0;
  return worth;
}

std::size_t ReplyBudget::in_flight() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return in_flight_;
}

}  // namespace tarn
