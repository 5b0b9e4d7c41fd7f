/*
 * Counts live connections per address under a mutex. A Slot enters on construction and leaves on
 * destruction only if it was granted, so every count it adds is taken back.
 * connections_per_address_setting reads the per-address limit from the environment.
 */
#include "http/connection_count.h"

#include <cstdlib>

#include "http/request_limits.h"

namespace tarn {

ConnectionCount::Slot::Slot(ConnectionCount& counts, const std::string& address)
    : counts_(counts), address_(address), granted_(counts.enter(address)) {}

ConnectionCount::Slot::~Slot() {
  if (granted_) counts_.leave(address_);
}

bool ConnectionCount::enter(const std::string& address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // operator[] inserts a zero entry for a new address; it is erased again if refused, which
  // happens only when the limit is zero.
  unsigned& held = held_[address];
  if (held >= per_address_) {
    if (held == 0) held_.erase(address);
    return false;
  }
  ++held;
  return true;
}

void ConnectionCount::leave(const std::string& address) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = held_.find(address);
  // Erasing at zero keeps only addresses with live connections in the map.
  if (it != held_.end() && --it->second == 0) held_.erase(it);
}

unsigned connections_per_address_setting() {
  const char* text = std::getenv("TARN_CONNECTIONS_PER_ADDRESS");
  if (text == nullptr || *text == '\0') return kDefaultConnectionsPerAddress;
  unsigned long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Testing before the multiply stops overflow: a ninth digit after "10000000" returns the
    // default.
    if (*p < '0' || *p > '9' || value > 100000) return kDefaultConnectionsPerAddress;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
  }
  // "0" and values such as "1000000" fall back to the default here.
  if (value < 1 || value > 100000) return kDefaultConnectionsPerAddress;
  return static_cast<unsigned>(value);
}

}  // namespace tarn
