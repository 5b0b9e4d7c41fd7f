/*
 * Computes MD5 a piece at a time. update copies input into the 64-byte buffer and runs transform
 * on each block as it fills. finish feeds the padding and the 64-bit bit count through update, so
 * the last blocks take the same path, then reads the four state words out as the 16-byte digest.
 * transform mixes one block into the state words in 64 steps, and md5_hex chains update, finish
 * and to_hex for a whole string.
 */
#include "pool/md5.h"

#include <algorithm>
#include <cstring>

namespace tarn {
namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321, 3.4.
constexpr uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// Needs n from 1 to 31, because a shift by 32 is undefined in C++; every kShift entry lies between
// 4 and 23.
uint32_t rotate_left(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// MD5 reads its words little-endian whatever the machine's byte order.
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Md5::Md5() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

void Md5::update(const void* data, std::size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  length_bytes_ += size;
  while (size > 0) {
    // Takes only what fits: 100 bytes fed into an empty buffer go as one transformed block of 64,
    // leaving 36 buffered.
    const std::size_t take = std::min(size, sizeof buffer_ - buffered_);
    std::memcpy(buffer_ + buffered_, bytes, take);
    buffered_ += take;
    bytes += take;
    size -= take;
    if (buffered_ == sizeof buffer_) {
      transform(buffer_);
      buffered_ = 0;
    }
  }
}

std::string Md5::finish() {
  // Read before padding, because the update calls below add to length_bytes_ too.
  const uint64_t length_bits = length_bytes_ * 8;
  // Padding: one 1 bit, zeros up to 56 bytes mod 64, then the bit length.
  static const uint8_t kPadding[64] = {0x80};
  // pad runs from 1 to 64, so it stays within kPadding. With 10 bytes buffered it is 46, and the 8
  // length bytes end the block at 64. With 60 buffered there is no room, so pad is 60 and the
  // length ends a second block at 128.
  const std::size_t pad = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  update(kPadding, pad);
  uint8_t length_le[8];
  for (int i = 0; i < 8; ++i) length_le[i] = static_cast<uint8_t>(length_bits >> (8 * i));
  update(length_le, sizeof length_le);

  std::string digest(16, '\0');
  for (int i = 0; i < 16; ++i) {
    // Byte i is byte i % 4 of word i / 4, lowest first, so the words come out little-endian.
    digest[i] = static_cast<char>(state_[i / 4] >> (8 * (i % 4)));
  }
  return digest;
}

void Md5::transform(const uint8_t block[64]) {
  uint32_t words[16];
  for (int i = 0; i < 16; ++i) words[i] = load_le32(block + 4 * i);

  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  // One step of a round: mix in a word, rotate, and pass the registers on.
  auto step = [&](uint32_t f, uint32_t i, uint32_t g) {
    const uint32_t rotated = rotate_left(a + f + kSine[i] + words[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  };
  // The four rounds as separate loops, so no step has to ask which round it is in.
  for (uint32_t i = 0; i < 16; ++i) step((b & c) | (~b & d), i, i);
  // Each later round picks its word by its own formula: i = 16 reads word 1 and i = 17 reads word
  // 6, i = 32 reads word 5, and i = 48 reads word 0.
  for (uint32_t i = 16; i < 32; ++i) step((d & b) | (~d & c), i, (5 * i + 1) % 16);
  for (uint32_t i = 32; i < 48; ++i) step(b ^ c ^ d, i, (3 * i + 5) % 16);
  for (uint32_t i = 48; i < 64; ++i) step(c ^ (b | ~d), i, (7 * i) % 16);
  // Adds the block's result to the state instead of replacing it, so each block builds on the ones
  // before.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

std::string to_hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (unsigned char byte : bytes) {
    // High nibble first: byte 0x3c gives "3c".
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}

std::string md5_hex(const std::string& data) {
  Md5 md5;
  md5.update(data);
  return to_hex(md5.finish());
}

}  // namespace tarn
