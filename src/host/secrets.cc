/*
 * Returns a stored secret, making a random hex one only when none exists.
 */
#include "host/secrets.h"

#include "platform/crypto.h"
#include "pool/md5.h"

namespace tarn {

namespace {

constexpr std::size_t kSecretBytes = 32;

}  // namespace

tarn::Status obtain_secret(tarn::StateStore& store, const char* name, std::string* text) {
  tarn::Status status = store.read_secret(name, text);
  // Any status other than not found, errors included, is returned unchanged.
  if (!status.is_not_found()) return status;
  std::string fresh;
  status = tarn::random_bytes(kSecretBytes, &fresh);
  if (!status.is_ok()) return status;
  // read_or_create_secret receives the new value and fills text.
  return store.read_or_create_secret(name, tarn::to_hex(fresh), text);
}

}  // namespace tarn
