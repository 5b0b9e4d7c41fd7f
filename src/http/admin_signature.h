// The signed form of the administrator requests: the request carries a MAC
// made with the admin key instead of the key, and the server proves itself
// with a MAC over its reply, so that a program that is not this TARN server
// (listening on the port while the server is stopped) learns nothing it
// could use, and cannot pass its own reply off as the server's.
//
//   Authorization: TARN-HMAC-SHA256 time=1797084309, nonce=<32 hex>, mac=<64 hex>
//     mac = HMAC-SHA256(key text, "TARN-HMAC-SHA256\n" METHOD "\n" PATH "\n"
//                                  TIME "\n" NONCE "\n" BODY)
//   X-TARN-Reply-MAC: <64 hex>
//     = HMAC-SHA256(key text, "TARN-REPLY\n" NONCE "\n" STATUS "\n" BODY)
//
// The key text is the admin key as stored (64 hex digits), used as it is as
// the HMAC key. Every MAC is written as lower-case hex.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace tarn {

constexpr const char kSignedScheme[] = "TARN-HMAC-SHA256";
constexpr const char kReplyMacField[] = "X-TARN-Reply-MAC";
// A signed request is accepted this many seconds either side of its time.
constexpr int64_t kSignatureWindowSeconds = 60;

// What an Authorization field of the signed form carries.
struct SignedAuthorization {
  int64_t time = 0;
  std::string nonce;  // 32 lower-case hex digits
  std::string mac;    // 64 lower-case hex digits
};

// True when `authorization` starts with the signed scheme's name (then it is
// read as the signed form, never as a key).
bool is_signed_form(const std::string& authorization);
// Reads the signed form exactly as written above; false on anything else.
bool read_signed_authorization(const std::string& authorization, SignedAuthorization* out);

// The MAC of a request (hex).
Status request_mac(const std::string& key, const std::string& method, const std::string& path,
                   int64_t time, const std::string& nonce, const std::string& body,
                   std::string* mac);
// The MAC of a reply to the request that carried `nonce` (hex).
Status reply_mac(const std::string& key, const std::string& nonce, int status,
                 const std::string& body, std::string* mac);

// A signed Authorization field for a request, with a fresh nonce.
Status sign_request(const std::string& key, const std::string& method, const std::string& path,
                    int64_t time, const std::string& body, std::string* authorization,
                    std::string* nonce);

}  // namespace tarn
