#include "pool/state_value.h"

#include "pool/md5.h"
#include "pool/pool_definition.h"

namespace tarn {

void scramble(char* bytes, std::size_t size) {
  const PoolDefinition& definition = pool_definition();
  // Unsigned arithmetic wraps modulo a power of two, so the residue mod 32 is
  // right for any position.
  const std::size_t m = definition.scramble_multiplier;
  const std::size_t k = definition.scramble_addend;
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ ((m * i + k) % 32));
  }
}

std::string state_digest(const std::string& state_text) {
  Md5 md5;
  md5.update(std::string(pool_definition().digest_prefix));
  md5.update(state_text);
  return to_hex(md5.finish());
}

std::string frame_state_value(const std::string& state_text) {
  const std::string digest = state_digest(state_text);
  std::string value;
  value.reserve(2 + digest.size() + state_text.size());
  value += kStateFormatLetter;
  value += static_cast<char>(digest.size());
  value += digest;
  value += state_text;
  scramble(&value[2], digest.size());
  scramble(&value[2 + digest.size()], state_text.size());
  return value;
}

bool unframe_state_value(const std::string& value, std::string* state_text) {
  // The length byte is read unsigned and must be the digest's own length; a
  // value that claims another length is not ours (and read as a signed byte,
  // 0xFF would have made the length check pass for a value of two bytes).
  if (value.empty() || value[0] != kStateFormatLetter) return false;
  if (value.size() < 2 || static_cast<unsigned char>(value[1]) != kStateDigestLength) {
    return false;
  }
  if (value.size() < kStateDigestLength + 3) return false;

  std::string digest = value.substr(2, kStateDigestLength);
  std::string text = value.substr(2 + kStateDigestLength);
  scramble(&digest[0], digest.size());
  scramble(&text[0], text.size());
  if (state_digest(text) != digest) return false;
  *state_text = std::move(text);
  return true;
}

}  // namespace tarn
