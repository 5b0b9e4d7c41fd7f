/*
 * Buffers each ticket's events and, under one lock, delivers the run of consecutive tickets that
 * starts at next_.
 */
#include "pool/event_sequencer.h"

#include <utility>

namespace tarn {

void EventSequencer::add_observer(LeaseObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observers_.push_back(observer);
}

void EventSequencer::publish(uint64_t ticket, std::vector<LeaseEvent> events) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ticket < next_) return;  // published already
  waiting_[ticket] = std::move(events);
  // With next_ at 3 and tickets 3, 4 and 6 waiting, 3 and 4 go out and are erased, and next_ ends
  // at 5.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_;
       it = waiting_.erase(it), ++next_) {
    for (const LeaseEvent& event : it->second) {
      for (LeaseObserver* observer : observers_) observer->on_lease_event(event);
    }
  }
}

}  // namespace tarn
