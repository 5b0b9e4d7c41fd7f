// Keyed digests and random bytes from the operating system's cryptography:
// the usage log's MACs and the secrets made at first start.
//
//   std::string mac;
//   Status status = hmac_sha256(secret, text, &mac);  // 32 raw bytes
#pragma once

#include <cstddef>
#include <string>

#include "platform/status.h"

namespace tarn {

// HMAC-SHA256 of `message` keyed with `key`: 32 bytes.
Status hmac_sha256(const std::string& key, const std::string& message, std::string* mac);

// `count` bytes from the system's cryptographic random source.
Status random_bytes(std::size_t count, std::string* bytes);

}  // namespace tarn
