// HMAC and random bytes on POSIX systems, from OpenSSL's libcrypto.
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace tarn {
namespace {

// Takes the oldest error on this thread's OpenSSL error queue and formats it into a fixed 256-byte
// buffer, cut to fit, after the name of the call that failed.
Status openssl_failed(const char* call) {
  char text[256] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return Status::io_error(std::string(call) + " failed: " + text);
}

}  // namespace

// `length` is set by HMAC: 32 for SHA-256, within the EVP_MAX_MD_SIZE buffer.
Status hmac_sha256(const std::string& key, const std::string& message, std::string* mac) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length)) {
    return openssl_failed("HMAC");
  }
  mac->assign(reinterpret_cast<const char*>(digest), length);
  return Status::ok();
}

Status random_bytes(std::size_t count, std::string* bytes) {
  std::string out(count, '\0');
  // Only a return of 1 is success; the count is passed as an int.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(count)) != 1) {
    return openssl_failed("RAND_bytes");
  }
  *bytes = std::move(out);
  return Status::ok();
}

}  // namespace tarn
