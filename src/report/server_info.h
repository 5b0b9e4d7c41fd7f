// ServerInfo: what the report says about the server itself, beside the pool:
// when it started and where its status page is.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// Stored as the listening address to mean every local address. It cannot
// look like an IPv4 address.
constexpr const char kAnyAddress[] = "anywhere";

struct ServerInfo {
  int64_t started_at = 0;    // seconds since 1970 UTC
  int32_t port = -1;         // the listening port; -1 while none is chosen
  std::string host_address;  // an IPv4 address or kAnyAddress
  std::string second_text;   // lower case; added to the title when not empty
};

}  // namespace tarn
