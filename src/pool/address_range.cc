/*
 * Parses IPv4 and IPv6 text by hand into a 16-byte array and tests ranges bit by bit. An IPv4
 * address sits in the first four bytes with the rest zero, and an IPv4-mapped IPv6 address is
 * folded into that same form. parse_address_range reads its base through parse_ip_address, then
 * the prefix, and refuses host bits past the prefix. contains compares the first prefix_bits bits,
 * and only between addresses of the same family.
 */
#include "pool/address_range.h"

#include <cstddef>
#include <vector>

namespace tarn {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty parts are kept, so "1::2" split on ':' gives "1", "", "2", and an empty text gives one
// empty part; callers rely on this to refuse stray separators.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// Four decimal parts of 0 to 255, without leading zeros (010 would read as
// octal to some tools, as decimal to others).
bool parse_v4(const std::string& text, uint8_t* out) {
  const std::vector<std::string> parts = split(text, '.');
  if (parts.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& part = parts[i];
    // The length check before the digit loop keeps value at most 999, so it cannot overflow; "010"
    // is refused here.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (!is_digit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    out[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Groups of one to four hex digits; the last may be a dotted IPv4 address
// (two groups). Appends their 16-bit values.
bool parse_groups(const std::string& text, bool last, std::vector<uint16_t>* groups) {
  // An empty side of "::" adds no groups, as the head of "::1" does.
  if (text.empty()) return true;
  const std::vector<std::string> parts = split(text, ':');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (last && i + 1 == parts.size() && part.find('.') != std::string::npos) {
      uint8_t v4[4];
      if (!parse_v4(part, v4)) return false;
      groups->push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      groups->push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      continue;
    }
    // An empty part here is a stray colon, as in the tail ":2" of "1:::2".
    if (part.empty() || part.size() > 4) return false;
    int value = 0;
    for (char c : part) {
      const int digit = hex_value(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    groups->push_back(static_cast<uint16_t>(value));
  }
  return true;
}

bool parse_v6(const std::string& text, std::array<uint8_t, 16>* bytes) {
  const std::size_t gap = text.find("::");
  std::vector<uint16_t> head;
  std::vector<uint16_t> tail;
  if (gap == std::string::npos) {
    if (!parse_groups(text, true, &head) || head.size() != 8) return false;
  } else {
    // A second "::" is refused; searching from gap + 1 also catches ":::".
    if (text.find("::", gap + 1) != std::string::npos) return false;
    if (!parse_groups(text.substr(0, gap), false, &head)) return false;
    if (!parse_groups(text.substr(gap + 2), true, &tail)) return false;
    // With "::" at most seven groups may be written, so the gap stands for at least one zero
    // group.
    if (head.size() + tail.size() > 7) return false;
  }
  std::vector<uint16_t> all = head;
  // The zeros go between head and tail: "2001:db8::1" has two head groups, filled to seven, then
  // the one tail group makes eight.
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (std::size_t i = 0; i < 8; ++i) {
    (*bytes)[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    (*bytes)[2 * i + 1] = static_cast<uint8_t>(all[i] & 0xff);
  }
  return true;
}

bool is_mapped_v4(const std::array<uint8_t, 16>& bytes) {
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string v4_text(const std::array<uint8_t, 16>& bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// The bit at `index` (0: the most significant of the first byte).
bool bit(const std::array<uint8_t, 16>& bytes, int index) {
  return (bytes[static_cast<std::size_t>(index / 8)] >> (7 - index % 8)) & 1;
}

}  // namespace

IpAddress parse_ip_address(const std::string& text) {
  IpAddress address;
  if (text.find(':') == std::string::npos) {
    address.v4 = parse_v4(text, address.bytes.data());
    address.valid = address.v4;
    return address;
  }
  // A failed IPv6 parse returns a default IpAddress, with valid and v4 both false.
  if (!parse_v6(text, &address.bytes)) return IpAddress();
  address.valid = true;
  if (is_mapped_v4(address.bytes)) {
    std::array<uint8_t, 16> v4{};
    for (std::size_t i = 0; i < 4; ++i) v4[i] = address.bytes[12 + i];
    address.bytes = v4;
    address.v4 = true;
  }
  return address;
}

bool AddressRange::contains(const IpAddress& address) const {
  if (!address.valid || !base.valid || address.v4 != base.v4) return false;
  // With prefix_bits 0 the loop does not run, so every valid address of the same family is
  // contained.
  for (int i = 0; i < prefix_bits; ++i) {
    if (bit(address.bytes, i) != bit(base.bytes, i)) return false;
  }
  return true;
}

std::string AddressRange::first_v4() const { return base.v4 ? v4_text(base.bytes) : std::string(); }

std::string AddressRange::last_v4() const {
  if (!base.v4) return std::string();
  std::array<uint8_t, 16> last = base.bytes;
  for (int i = prefix_bits; i < 32; ++i) {
    last[static_cast<std::size_t>(i / 8)] |= static_cast<uint8_t>(1 << (7 - i % 8));
  }
  return v4_text(last);
}

bool parse_address_range(const std::string& text, AddressRange* range, std::string* problem) {
  const std::size_t slash = text.find('/');
  // Without a slash, substr takes the whole text and the prefix stays the full width.
  const std::string address_text = text.substr(0, slash);
  AddressRange parsed;
  parsed.base = parse_ip_address(address_text);
  if (!parsed.base.valid) {
    *problem = "'" + address_text + "' is not an IPv4 or IPv6 address";
    return false;
  }
  const int width = parsed.base.v4 ? 32 : 128;
  parsed.prefix_bits = width;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // At most three digits keep std::stoi in range and keep signs and blanks out, since every
    // character must be a digit.
    bool digits = !bits.empty() && bits.size() <= 3;
    for (char c : bits) digits = digits && is_digit(c);
    if (!digits || std::stoi(bits) > width) {
      *problem = "'/" + bits + "' is not a prefix length of an " +
                 (parsed.base.v4 ? "IPv4 address (0 to 32)" : "IPv6 address (0 to 128)");
      return false;
    }
    parsed.prefix_bits = std::stoi(bits);
  }
  for (int i = parsed.prefix_bits; i < width; ++i) {
    if (bit(parsed.base.bytes, i)) {
      *problem = "'" + text + "' has address bits set past its /" +
                 std::to_string(parsed.prefix_bits) + " prefix";
      return false;
    }
  }
  *range = parsed;
  return true;
}

}  // namespace tarn
