// tarn::RequestTally: how many requests of each kind the server has read
// since it started, for the metrics. Counting is lock-free: every request
// thread adds to it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "http/client_request.h"
#include "report/metrics_text.h"

namespace tarn {

class RequestTally {
 public:
  void count(RequestKind kind) {
    counts_[static_cast<std::size_t>(kind)].fetch_add(1, std::memory_order_relaxed);
  }
  // Every kind, with its route's metric label, in the order of RequestKind.
  std::vector<RequestCount> counts() const;

 private:
  std::array<std::atomic<uint64_t>, kRequestKindCount> counts_{};
};

}  // namespace tarn
