// Base64 (RFC 4648, with padding), the form in which etcd's JSON gateway
// carries keys and values.
#pragma once

#include <string>

namespace tarn {

std::string base64_encode(const std::string& bytes);
// False when `text` is not base64 (a wrong length or a foreign character).
bool base64_decode(const std::string& text, std::string* bytes);

}  // namespace tarn
