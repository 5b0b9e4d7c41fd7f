#include "http/admin_gate.h"

#include <iterator>

namespace tarn {
namespace {

constexpr const char kBearer[] = "Bearer ";

}  // namespace

bool constant_time_equal(const std::string& a, const std::string& b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char from_a = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    difference |= from_a ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

void AdminGate::Failures::forget_before(int64_t limit) {
  while (count > 0 && times[first] <= limit) {
    first = (first + 1) % kMaxFailures;
    --count;
  }
}

void AdminGate::Failures::add(int64_t time) {
  // Never more than kMaxFailures: a full record is throttled, not added to.
  times[(first + count) % kMaxFailures] = time;
  ++count;
}

bool AdminGate::key_matches(const std::string& authorization) const {
  if (key_.empty() || authorization.compare(0, sizeof kBearer - 1, kBearer) != 0) return false;
  return constant_time_equal(authorization.substr(sizeof kBearer - 1), key_);
}

void AdminGate::forget_old(int64_t now) {
  while (!order_.empty() && order_.front().last_refused <= now - kWindowSeconds) {
    by_address_.erase(order_.front().address);
    order_.pop_front();
  }
}

AdminGate::Verdict AdminGate::throttle_verdict(Failures* failures) {
  if (failures->throttle_reported) return Verdict::kThrottled;
  failures->throttle_reported = true;
  return Verdict::kThrottledFirst;
}

void AdminGate::record_failure(const std::string& address, Order::iterator found, int64_t now) {
  if (found == order_.end()) {
    if (order_.size() >= addresses_kept_ && !order_.empty()) {
      by_address_.erase(order_.front().address);
      order_.pop_front();
    }
    order_.emplace_back();
    order_.back().address = address;
    found = std::prev(order_.end());
    by_address_.emplace(address, found);
  }
  touch(found, now);
  found->add(now);
}

void AdminGate::touch(Order::iterator found, int64_t now) {
  order_.splice(order_.end(), order_, found);
  found->last_refused = now;
}

AdminGate::Verdict AdminGate::check(const std::string& address, const std::string& authorization,
                                    int64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  forget_old(now);
  const auto known = by_address_.find(address);
  Order::iterator found = known == by_address_.end() ? order_.end() : known->second;
  if (found != order_.end()) found->forget_before(now - kWindowSeconds);
  const bool throttled = found != order_.end() && found->count >= kMaxFailures;

  if (!throttled && key_matches(authorization)) return Verdict::kAllowed;
  if (throttled) {
    // An address that goes on knocking keeps its place in the table.
    touch(found, now);
    return throttle_verdict(&*found);
  }
  if (found != order_.end()) found->throttle_reported = false;
  record_failure(address, found, now);
  return Verdict::kRefused;
}

std::size_t AdminGate::addresses_tracked() {
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

}  // namespace tarn
