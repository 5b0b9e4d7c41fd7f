// tarn::AdminGate: who may use the administrator requests. Two forms:
//  - signed (admin_signature.h), as `tarn leases` and `tarn release` send
//    them: checked first and on its own, so that a right signature is let
//    through whatever failures came from its address (strangers on the same
//    computer cannot lock the administrator out). Its time must lie within a
//    minute of the server's clock and its nonce must be new.
//  - "Authorization: Bearer <admin key>", for scripts: the key is compared
//    in constant time, and an address with kMaxAdminFailures failed attempts
//    within the last minute is turned away without its key being looked at.
// The limits are in request_limits.h. Failures are kept per address in a
// table of at most `addresses_kept` entries, in the order of each address's
// last refused attempt; each request costs O(1) amortized whatever the table
// holds. An address is forgotten a
// window after its last refused attempt, or, when the table is full and a
// new address fails, if its last refused attempt is the oldest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "http/request_limits.h"

namespace tarn {

// One administrator request as the gate sees it.
struct AdminCall {
  std::string address;        // the client's address
  std::string authorization;  // the Authorization field (may be empty)
  std::string method;
  std::string path;           // as received
  std::string body;
};

class AdminGate {
 public:
  enum class Verdict {
    kAllowed,
    kRefused,          // wrong or missing key, bad, late or repeated signature
    kThrottledFirst,   // too many failures: the first refusal of this kind
    kThrottled,        // too many failures, said before
    kBusy,             // signed, but more signed requests than nonces kept
  };

  explicit AdminGate(std::string key, std::size_t addresses_kept = kAdminAddressesKept,
                     std::size_t nonces_kept = kSignedNoncesKept)
      : key_(std::move(key)), addresses_kept_(addresses_kept), nonces_kept_(nonces_kept) {}

  // `now` in seconds. For an allowed signed request `*nonce` is its nonce
  // (the reply is signed over it); empty otherwise.
  Verdict check(const AdminCall& call, int64_t now, std::string* nonce = nullptr);
  // The Bearer form alone: `authorization` is the request's field.
  Verdict check(const std::string& address, const std::string& authorization, int64_t now) {
    return check(AdminCall{address, authorization, "", "", ""}, now);
  }

  // The reply MAC for an allowed signed request (hex); empty when it cannot be made.
  std::string sign_reply(const std::string& nonce, int status, const std::string& body) const;

  // Addresses with failures now in the table; for tests.
  std::size_t addresses_tracked();

 private:
  // The failures of one address within the window, oldest first.
  struct Failures {
    std::string address;
    int64_t times[kMaxAdminFailures] = {};
    std::size_t first = 0;  // index of the oldest in `times`
    std::size_t count = 0;
    int64_t last_refused = 0;  // the latest failure or throttled attempt
    bool throttle_reported = false;
    void forget_before(int64_t limit);
    void add(int64_t time);
  };
  using Order = std::list<Failures>;  // least recently refused first

  bool signature_valid(const AdminCall& call, int64_t now, std::string* nonce);
  bool key_matches(const std::string& authorization) const;
  Verdict throttle_verdict(Failures* failures);
  void record_failure(const std::string& address, Order::iterator found, int64_t now);
  void touch(Order::iterator found, int64_t now);
  void forget_old(int64_t now);

  const std::string key_;
  const std::size_t addresses_kept_;
  const std::size_t nonces_kept_;
  std::mutex mutex_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> by_address_;
  std::deque<std::pair<int64_t, std::string>> nonces_;  // by arrival, oldest first
  std::unordered_set<std::string> nonces_seen_;
};

// True when `a` and `b` are equal; the time taken depends only on the
// length of `b` (the secret).
bool constant_time_equal(const std::string& a, const std::string& b);

}  // namespace tarn
