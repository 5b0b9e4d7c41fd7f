#include "http/request_tally.h"

namespace tarn {

std::vector<RequestCount> RequestTally::counts() const {
  // In the order of RequestKind.
  static constexpr const char* kLabels[kRequestKindCount] = {
      "status_page", "probe", "renew", "acquire", "release", "admin_release", "admin_leases",
      "unsupported", "ignored", "status_json", "metrics", "dashboard"};
  std::vector<RequestCount> result;
  for (int i = 0; i < kRequestKindCount; ++i) {
    result.push_back({kLabels[i], counts_[static_cast<std::size_t>(i)].load(std::memory_order_relaxed)});
  }
  return result;
}

}  // namespace tarn
