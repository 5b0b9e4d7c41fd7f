// EventSequencer: hands lease events to the observers in the order of the
// changes that made them. Changes become durable on different threads and
// finish in any order; each brings its ticket (its place in the order of
// changes) and its events, and whoever completes the next ticket delivers
// every ticket that is then complete. Every ticket must be published once,
// with no events when its change was undone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "pool/lease_event.h"

namespace tarn {

class EventSequencer {
 public:
  void add_observer(LeaseObserver* observer);
  void publish(uint64_t ticket, std::vector<LeaseEvent> events);

 private:
  std::mutex mutex_;  // held while observers are called, so they see one event at a time
  std::vector<LeaseObserver*> observers_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::vector<LeaseEvent>> waiting_;
};

}  // namespace tarn
