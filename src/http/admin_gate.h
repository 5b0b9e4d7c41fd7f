// tarn::AdminGate: who may use the administrator requests. A request must
// carry "Authorization: Bearer <admin key>"; the key is compared in constant
// time, and an address with kMaxAdminFailures failed attempts within the
// last minute (request_limits.h) is turned away without its key being looked at, so that the key
// cannot be guessed over the network.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace tarn {

class AdminGate {
 public:
  enum class Verdict {
    kAllowed,
    kRefused,          // wrong or missing key
    kThrottledFirst,   // too many failures: the first refusal of this kind
    kThrottled,        // too many failures, said before
  };

  explicit AdminGate(std::string key) : key_(std::move(key)) {}

  // `authorization` is the request's Authorization field (may be empty);
  // `now` in seconds.
  Verdict check(const std::string& address, const std::string& authorization, int64_t now);

 private:
  struct Failures {
    std::deque<int64_t> times;
    bool throttle_reported = false;
  };

  bool key_matches(const std::string& authorization) const;
  void forget_old(int64_t now);

  const std::string key_;
  std::mutex mutex_;
  std::map<std::string, Failures> failures_;  // by client address
};

// True when `a` and `b` are equal; the time taken depends only on the
// length of `b` (the secret).
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace tarn
