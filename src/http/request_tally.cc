#include "http/request_tally.h"

#include "http/route.h"

namespace tarn {

// Pairs each route's metric label with its kind's count; the relaxed loads read while requests run
// may not form one consistent snapshot.
std::vector<RequestCount> RequestTally::counts() const {
  std::vector<RequestCount> result;
  for (const Route& route : routes()) {
    const std::size_t kind = static_cast<std::size_t>(route.kind);
    result.push_back({route.metric_label, counts_[kind].load(std::memory_order_relaxed)});
  }
  return result;
}

}  // namespace tarn
