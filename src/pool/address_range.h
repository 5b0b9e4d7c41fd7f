// tarn::IpAddress and tarn::AddressRange: a client's address and a range of
// addresses (one address, or a CIDR block such as 10.9.0.0/16 or
// 2001:db8::/32), read from text without asking the system, so that a
// policy reads the same on every platform.
//
//   AddressRange guests;
//   std::string problem;
//   if (parse_address_range("10.9.0.0/16", &guests, &problem) &&
//       guests.contains(parse_ip_address("10.9.4.1"))) { ... }
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarn {

// An IPv4 or IPv6 address. An IPv4 address written the IPv6 way
// (::ffff:10.0.0.7, as a dual-stack socket reports it) is the IPv4 address.
struct IpAddress {
  bool valid = false;
  bool v4 = false;
  std::array<uint8_t, 16> bytes{};  // IPv4: the first 4 bytes
};

// The address in `text`, or one with `valid` false: dotted IPv4 with four
// decimal parts of 0 to 255; IPv6 with at most one "::" and an optional
// dotted IPv4 tail; no zone, no brackets, no blanks.
IpAddress parse_ip_address(const std::string& text);

// Every address that shares the first `prefix_bits` bits with `base`.
struct AddressRange {
  IpAddress base;
  int prefix_bits = 0;

  bool contains(const IpAddress& address) const;
  // The first and last address as text (IPv4 only; empty for IPv6).
  std::string first_v4() const;
  std::string last_v4() const;
};

// Reads "ADDRESS" or "ADDRESS/BITS". On a fault returns false and says why
// in `*problem` (for example "the prefix /33 is longer than an IPv4 address's
// 32 bits"); a range whose address has bits set past the prefix is refused,
// since it is most often a typing error.
bool parse_address_range(const std::string& text, AddressRange* range, std::string* problem);

}  // namespace tarn
