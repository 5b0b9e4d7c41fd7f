// tarn::AdminGate: who may use the administrator requests. A request must
// carry "Authorization: Bearer <admin key>"; the key is compared in constant
// time, and an address with kMaxFailures failed attempts within the last
// minute is turned away without its key being looked at, so that the key
// cannot be guessed over the network.
// Failures are kept per address in a table of at most `addresses_kept`
// entries, in the order of each address's last refused attempt; each request
// costs O(1) amortized whatever the table holds. An address is forgotten a
// window after its last refused attempt, or, when the table is full and a
// new address fails, if its last refused attempt is the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tarn {

class AdminGate {
 public:
  static constexpr std::size_t kMaxFailures = 10;
  static constexpr int64_t kWindowSeconds = 60;
  static constexpr std::size_t kAddressesKept = 16384;

  enum class Verdict {
    kAllowed,
    kRefused,          // wrong or missing key
    kThrottledFirst,   // too many failures: the first refusal of this kind
    kThrottled,        // too many failures, said before
  };

  explicit AdminGate(std::string key, std::size_t addresses_kept = kAddressesKept)
      : key_(std::move(key)), addresses_kept_(addresses_kept) {}

  // `authorization` is the request's Authorization field (may be empty);
  // `now` in seconds.
  Verdict check(const std::string& address, const std::string& authorization, int64_t now);

  // Addresses with failures now in the table; for tests.
  std::size_t addresses_tracked();

 private:
  // The failures of one address within the window, oldest first.
  struct Failures {
    std::string address;
    int64_t times[kMaxFailures] = {};
    std::size_t first = 0;  // index of the oldest in `times`
    std::size_t count = 0;
    int64_t last_refused = 0;  // the latest failure or throttled attempt
    bool throttle_reported = false;
    void forget_before(int64_t limit);
    void add(int64_t time);
  };
  using Order = std::list<Failures>;  // least recently refused first

  bool key_matches(const std::string& authorization) const;
  Verdict throttle_verdict(Failures* failures);
  void record_failure(const std::string& address, Order::iterator found, int64_t now);
  void touch(Order::iterator found, int64_t now);
  void forget_old(int64_t now);

  const std::string key_;
  const std::size_t addresses_kept_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> by_address_;
};

// True when `a` and `b` are equal; the time taken depends only on the
// length of `b` (the secret).
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace tarn
