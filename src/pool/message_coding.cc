/*
 * Turns a list of fields into one URL-safe text and back. encode_message escapes each field so
 * that a raw "-" can stand only between fields, joins the fields with "-", and base64url-codes the
 * joined text. decode_message undoes these steps in reverse, decoding first, then splitting on raw
 * "-", then unescaping each piece. The base64url pair works on 6-bit groups with no padding.
 */
#include "pool/message_coding.h"

#include <cstdint>
#include <string_view>

namespace tarn {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// "-" is also a base64url character, but as a separator it appears only in the text before coding,
// so the two uses never meet.
constexpr char kFieldSeparator = '-';

int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Escaping "%" keeps a literal "%2D" intact: "a%2D" escapes to "a%252D" and unescapes back to
// "a%2D".
std::string escape_field(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    if (c == '%') {
      out += "%25";
    } else if (c == kFieldSeparator) {
      out += "%2D";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Near the end the view is shorter than 3 characters, so it matches neither pattern and a
    // trailing "%2" is copied as it stands; both "%2D" and "%2d" give "-".
    const std::string_view rest = field.substr(i, 3);
    if (rest == "%25") {
      out += '%';
      i += 2;
    } else if (rest == "%2D" || rest == "%2d") {
      out += kFieldSeparator;
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

std::string base64url_encode(const std::string& bytes) {
  std::string out;
  // Reserves 4n/3 characters rounded up: 4 bytes reserve (16 + 2) / 3 = 6.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  // One leftover byte codes as two characters and two leftover bytes as three, so 4 bytes become 4
  // + 2 = 6 characters.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 63];
    if (rest == 2) out += kAlphabet[(group >> 6) & 63];
  }
  return out;
}

bool base64url_decode(const std::string& coded, std::string* bytes) {
  // A lone final character carries only 6 bits, which is less than a byte.
  if (coded.size() % 4 == 1) return false;
  std::string out;
  out.reserve(coded.size() * 3 / 4);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : coded) {
    const int index = alphabet_index(c);
    if (index < 0) return false;
    bits = (bits << 6) | static_cast<uint32_t>(index);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      // A byte goes out once 8 bits are waiting: after two characters (12 bits) one byte is out
      // and 4 bits remain.
      out += static_cast<char>((bits >> bit_count) & 0xff);
    }
  }
  // The bits left over from a final partial group must be zero, as the encoder writes them.
  if ((bits & ((1u << bit_count) - 1)) != 0) return false;
  *bytes = std::move(out);
  return true;
}

std::string encode_message(const std::vector<std::string>& fields) {
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) joined += kFieldSeparator;
    joined += escape_field(fields[i]);
  }
  return base64url_encode(joined);
}

bool decode_message(const std::string& coded, std::vector<std::string>* fields) {
  fields->clear();
  std::string text;
  if (!base64url_decode(coded, &text)) return false;
  std::size_t begin = 0;
  for (;;) {
    // Splits on every raw "-". An empty text gives one empty field, and "a-" gives "a" and "".
    const std::size_t end = text.find(kFieldSeparator, begin);
    if (end == std::string::npos) {
      fields->push_back(unescape_field(std::string_view(text).substr(begin)));
      return true;
    }
    fields->push_back(unescape_field(std::string_view(text).substr(begin, end - begin)));
    begin = end + 1;
  }
}

}  // namespace tarn
