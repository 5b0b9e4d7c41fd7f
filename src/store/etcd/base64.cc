/*
 * Converts between bytes and base64 text with padding. The encoder packs each three bytes into a
 * 24-bit number and emits four 6-bit indexes into kAlphabet, padding a short last group with '='.
 * The decoder reverses this through digit_of and accepts '=' only at the end of the last quartet.
 */
#include "store/etcd/base64.h"

#include <cstdint>

namespace tarn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for any character outside the alphabet, '=' included, which makes the decoder fail.
int digit_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size so a size below 2 cannot underflow; full groups of three only.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = uint32_t{static_cast<uint8_t>(bytes[i])} << 16 |
                       uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  // One byte left gives two digits and "==" ("M" becomes "TQ=="), two bytes left give three digits
  // and "=".
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    uint32_t n = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (left == 2) n |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += left == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool base64_decode(const std::string& text, std::string* bytes) {
  // The length must be a multiple of 4; empty text decodes to empty bytes.
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding counts only in the last quartet: "==" gives 2, a lone trailing "=" gives 1; '='
    // anywhere else reaches digit_of and fails.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded positions add zero bits so the shifts still line up.
      const int d = k >= 4 - pad ? 0 : digit_of(text[i + k]);
      if (d < 0) return false;
      n = n << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(n >> 16);
    // Two pads yield one byte, one pad two bytes, none three.
    if (pad < 2) out += static_cast<char>((n >> 8) & 255);
    if (pad < 1) out += static_cast<char>(n & 255);
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace tarn
