#include "http/admin_gate.h"

#include "http/request_limits.h"

namespace tarn {
namespace {

constexpr const char kBearer[] = "Bearer ";
// Addresses kept before the ones with no recent failure are forgotten.
constexpr std::size_t kAddressesKept = 1024;

}  // namespace

bool constant_time_equal(const std::string& a, const std::string& b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char from_a = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    difference |= from_a ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

bool AdminGate::key_matches(const std::string& authorization) const {
  if (key_.empty() || authorization.compare(0, sizeof kBearer - 1, kBearer) != 0) return false;
  return constant_time_equal(authorization.substr(sizeof kBearer - 1), key_);
}

void AdminGate::forget_old(int64_t now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    if (it->second.times.empty() || it->second.times.back() <= now - kAdminFailureWindowSeconds) {
      it = failures_.erase(it);
    } else {
      ++it;
    }
  }
}

AdminGate::Verdict AdminGate::check(const std::string& address, const std::string& authorization,
                                    int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failures_.size() > kAddressesKept) forget_old(now);
  Failures& failures = failures_[address];
  while (!failures.times.empty() && failures.times.front() <= now - kAdminFailureWindowSeconds) {
    failures.times.pop_front();
  }
  if (failures.times.size() >= kMaxAdminFailures) {
    if (failures.throttle_reported) return Verdict::kThrottled;
    failures.throttle_reported = true;
    return Verdict::kThrottledFirst;
  }
  failures.throttle_reported = false;
  if (key_matches(authorization)) {
    if (failures.times.empty()) failures_.erase(address);
    return Verdict::kAllowed;
  }
  failures.times.push_back(now);
  return Verdict::kRefused;
}

}  // namespace tarn
