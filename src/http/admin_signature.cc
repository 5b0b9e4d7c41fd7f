/*
 * Writes and reads the signed Authorization field and computes request and reply MACs as
 * lower-case hex HMAC-SHA256. sign_request draws a random nonce, MACs the request and writes
 * "time, nonce, mac" in the one order read_signed_authorization accepts; the gate then recomputes
 * request_mac over what it received and compares. The request and reply texts start with different
 * first lines, so one kind of MAC is never computed over the other's text.
 */
#include "http/admin_signature.h"

#include <cstdio>
#include <cstdlib>

#include "platform/crypto.h"

namespace tarn {
namespace {

constexpr std::size_t kNonceHexLength = 32;
constexpr std::size_t kMacHexLength = 64;

std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    // High nibble first: byte 0xA7 becomes "a7".
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

bool is_lower_hex(const std::string& text, std::size_t length) {
  // Exact length, lower case only: an upper-case digit fails.
  if (text.size() != length) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads "NAME=" then the value up to `end` (or the end of the text) from
// `text` at `*at`, moving past it.
bool read_part(const std::string& text, std::size_t* at, const char* name, const char* end,
               std::string* value) {
  // Must start exactly at *at, with no blanks allowed before the name.
  const std::string prefix = std::string(name) + "=";
  if (text.compare(*at, prefix.size(), prefix) != 0) return false;
  const std::size_t start = *at + prefix.size();
  // An empty end takes the rest of the text; otherwise a value without the separator after it
  // fails.
  const std::size_t stop = *end ? text.find(end, start) : text.size();
  if (stop == std::string::npos) return false;
  *value = text.substr(start, stop - start);
  *at = stop + std::string(end).size();
  return true;
}

Status mac_of(const std::string& key, const std::string& text, std::string* mac) {
  std::string digest;
  const Status status = hmac_sha256(key, text, &digest);
  if (status.is_ok()) *mac = hex_of(digest);
  return status;
}

}  // namespace

bool is_signed_form(const std::string& authorization) {
  const std::string scheme = std::string(kSignedScheme) + " ";
  return authorization.compare(0, scheme.size(), scheme) == 0;
}

bool read_signed_authorization(const std::string& authorization, SignedAuthorization* out) {
  if (!is_signed_form(authorization)) return false;
  // sizeof counts the terminating null, which here stands for the blank after the scheme name.
  std::size_t at = sizeof kSignedScheme;  // past the scheme and its blank
  std::string time, nonce, mac;
  if (!read_part(authorization, &at, "time", ", ", &time) ||
      !read_part(authorization, &at, "nonce", ", ", &nonce) ||
      !read_part(authorization, &at, "mac", "", &mac)) {
    return false;
  }
  // Plain decimal seconds: no sign, no blanks, at most 18 digits.
  if (time.empty() || time.size() > 18) return false;
  for (const char c : time) {
    if (c < '0' || c > '9') return false;
  }
  if (!is_lower_hex(nonce, kNonceHexLength) || !is_lower_hex(mac, kMacHexLength)) return false;
  out->time = std::strtoll(time.c_str(), nullptr, 10);
  out->nonce = nonce;
  out->mac = mac;
  return true;
}

Status request_mac(const std::string& key, const std::string& method, const std::string& path,
                   int64_t time, const std::string& nonce, const std::string& body,
                   std::string* mac) {
  // Fields are joined with newlines, with the scheme name as the first line.
  return mac_of(key,
                std::string(kSignedScheme) + "\n" + method + "\n" + path + "\n" +
                    std::to_string(time) + "\n" + nonce + "\n" + body,
                mac);
}

Status reply_mac(const std::string& key, const std::string& nonce, int status,
                 const std::string& body, std::string* mac) {
  return mac_of(key, "TARN-REPLY\n" + nonce + "\n" + std::to_string(status) + "\n" + body, mac);
}

Status sign_request(const std::string& key, const std::string& method, const std::string& path,
                    int64_t time, const std::string& body, std::string* authorization,
                    std::string* nonce) {
  std::string random, mac;
  // Half the hex length: 16 bytes give the 32 digits the reader requires.
  Status status = random_bytes(kNonceHexLength / 2, &random);
  if (!status.is_ok()) return status;
  *nonce = hex_of(random);
  status = request_mac(key, method, path, time, *nonce, body, &mac);
  if (!status.is_ok()) return status;
  *authorization = std::string(kSignedScheme) + " time=" + std::to_string(time) +
                   ", nonce=" + *nonce + ", mac=" + mac;
  return Status::ok();
}

}  // namespace tarn
