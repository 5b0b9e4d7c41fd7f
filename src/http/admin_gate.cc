/*
 * Decides, under one mutex, whether an administrator request passes. check first drops addresses
 * whose last refusal is a window old, then tries the signed form (MAC, time window, unseen nonce)
 * or, for an address not throttled, the Bearer key. Refusals are kept per address in a list
 * ordered by last refusal, with a hash map from address to list node, so lookups need no scan.
 * Accepted nonces sit both in a deque by arrival, so they can be aged out from the front, and in a
 * set for the replay test.
 */
#include "http/admin_gate.h"

#include <iterator>

#include "http/admin_signature.h"

namespace tarn {
namespace {

constexpr const char kBearer[] = "Bearer ";
// A nonce is kept while a request with it could still be on time: its time
// lies at most a window after its arrival, and is accepted a window after that.
constexpr int64_t kNonceKeptSeconds = 2 * kSignatureWindowSeconds;

}  // namespace

// Always loops over b's length. A shorter a reads as zero bytes, and a size mismatch presets the
// difference, so "abcd" against "abc" still fails.
bool constant_time_equal(const std::string& a, const std::string& b) {
  unsigned difference = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char from_a = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    difference |= from_a ^ static_cast<unsigned char>(b[i]);
  }
  return difference == 0;
}

// Stops at the first entry newer than limit, so it relies on times having been added oldest first.
void AdminGate::Failures::forget_before(int64_t limit) {
  while (count > 0 && times[first] <= limit) {
    first = (first + 1) % kMaxAdminFailures;
    --count;
  }
}

void AdminGate::Failures::add(int64_t time) {
  // Never more than kMaxAdminFailures: a full record is throttled, not added to.
  times[(first + count) % kMaxAdminFailures] = time;
  ++count;
}

bool AdminGate::key_matches(const std::string& authorization) const {
  // sizeof kBearer - 1 is the prefix length without its terminating null. An empty key refuses
  // everything, so a bare "Bearer " can never match.
  if (key_.empty() || authorization.compare(0, sizeof kBearer - 1, kBearer) != 0) return false;
  return constant_time_equal(authorization.substr(sizeof kBearer - 1), key_);
}

bool AdminGate::signature_valid(const AdminCall& call, int64_t now, std::string* nonce) {
  SignedAuthorization signed_form;
  if (key_.empty() || !read_signed_authorization(call.authorization, &signed_form)) return false;
  // Inclusive at both ends: with now=1000, times 940 to 1060 pass.
  if (signed_form.time < now - kSignatureWindowSeconds ||
      signed_form.time > now + kSignatureWindowSeconds) {
    return false;
  }
  std::string expected;
  // The MAC covers method, path and body as received, so any change to them fails the comparison.
  // A MAC that cannot be made counts as invalid.
  if (!request_mac(key_, call.method, call.path, signed_form.time, signed_form.nonce, call.body,
                   &expected)
           .is_ok() ||
      !constant_time_equal(signed_form.mac, expected)) {
    return false;
  }
  // Ages nonces before the replay test: with now=1000, those that arrived at 880 or earlier go.
  // The new nonce is stored only by check, after its busy test.
  while (!nonces_.empty() && nonces_.front().first <= now - kNonceKeptSeconds) {
    nonces_seen_.erase(nonces_.front().second);
    nonces_.pop_front();
  }
  if (nonces_seen_.count(signed_form.nonce) != 0) return false;  // a repeated request
  *nonce = signed_form.nonce;
  return true;
}

void AdminGate::forget_old(int64_t now) {
  // The front is always the least recently refused, so stopping at the first recent one removes
  // exactly the stale entries, map entry and node together.
  while (!order_.empty() && order_.front().last_refused <= now - kAdminFailureWindowSeconds) {
    by_address_.erase(order_.front().address);
    order_.pop_front();
  }
}

AdminGate::Verdict AdminGate::throttle_verdict(Failures* failures) {
  if (failures->throttle_reported) return Verdict::kThrottled;
  // Lets the caller log only the first throttled refusal; check clears the flag on a plain
  // refusal.
  failures->throttle_reported = true;
  return Verdict::kThrottledFirst;
}

void AdminGate::record_failure(const std::string& address, Order::iterator found, int64_t now) {
  if (found == order_.end()) {
    // The empty-list guard means a limit of zero still keeps one address.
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
  // splice keeps the iterator valid, so by_address_ needs no update.
  order_.splice(order_.end(), order_, found);
  found->last_refused = now;
}

AdminGate::Verdict AdminGate::check(const AdminCall& call, int64_t now, std::string* nonce) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (nonce) nonce->clear();
  forget_old(now);
  const auto known = by_address_.find(call.address);
  Order::iterator found = known == by_address_.end() ? order_.end() : known->second;
  // Old failures are dropped before the count decides throttling.
  if (found != order_.end()) found->forget_before(now - kAdminFailureWindowSeconds);
  const bool throttled = found != order_.end() && found->count >= kMaxAdminFailures;

  // Tried whatever the address's failures, and a signed request never falls back to the key test.
  if (is_signed_form(call.authorization)) {
    std::string signed_nonce;
    if (signature_valid(call, now, &signed_nonce)) {
      // A full nonce set refuses a valid request without recording a failure.
      if (nonces_seen_.size() >= nonces_kept_) return Verdict::kBusy;
      nonces_seen_.insert(signed_nonce);
      nonces_.emplace_back(now, signed_nonce);
      if (nonce) *nonce = signed_nonce;
      return Verdict::kAllowed;
    }
  } else if (!throttled && key_matches(call.authorization)) {
    return Verdict::kAllowed;
  }
  if (throttled) {
    // An address that goes on knocking keeps its place in the table.
    touch(found, now);
    return throttle_verdict(&*found);
  }
  if (found != order_.end()) found->throttle_reported = false;
  record_failure(call.address, found, now);
  return Verdict::kRefused;
}

std::string AdminGate::sign_reply(const std::string& nonce, int status,
                                  const std::string& body) const {
  std::string mac;
  // An empty MAC means the reply goes out unsigned.
  if (!reply_mac(key_, nonce, status, body, &mac).is_ok()) return std::string();
  return mac;
}

std::size_t AdminGate::addresses_tracked() {
  // Stale entries are only dropped by check, so this may count addresses already past the window.
  std::lock_guard<std::mutex> lock(mutex_);
  return order_.size();
}

}  // namespace tarn
