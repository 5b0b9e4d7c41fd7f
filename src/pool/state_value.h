// The stored value: the state text framed with its MD5 digest and scrambled,
// the bytes that the platform's state store keeps.
//
//   offset 0      "A", the format letter
//   offset 1      L, the digest text's length as one byte (32)
//   offset 2      the digest text, scrambled
//   offset 2 + L  the state text, scrambled
//
// The digest text is the MD5 of the pool definition's digest prefix followed
// by the state text, as 32 lower-case hex digits. Scrambling XORs byte i of
// each part with (M * i + K) mod 32; doing it twice undoes it. The value may
// hold zero bytes (a control character that meets its own scramble byte), so
// it is always handled with its length.
#pragma once

#include <cstddef>
#include <string>

namespace tarn {

constexpr char kStateFormatLetter = 'A';
constexpr std::size_t kStateDigestLength = 32;

// XORs bytes [0, size) with the scramble sequence of the pool definition.
void scramble(char* bytes, std::size_t size);

// The digest text of a state text.
std::string state_digest(const std::string& state_text);

// The stored value of a state text.
std::string frame_state_value(const std::string& state_text);

// The state text inside a stored value, or false when the value is empty,
// does not start with the format letter, has a length byte other than the
// digest's length, is too short for it, or fails the digest check. Nothing
// outside the value is read, whatever its bytes.
bool unframe_state_value(const std::string& value, std::string* state_text);

}  // namespace tarn
