#include "pool/address_range.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AddressRangeTest, ContainsWhatItsPrefixCovers) {
  struct Case {
    const char* range;
    const char* address;
    bool contained;
  };
  const Case cases[] = {
      {"10.9.0.0/16", "10.9.0.0", true},
      {"10.9.0.0/16", "10.9.255.255", true},
      {"10.9.0.0/16", "10.10.0.0", false},
      {"10.9.0.0/16", "::ffff:10.9.4.1", true},  // as a dual-stack socket reports it
      {"10.0.0.7", "10.0.0.7", true},
      {"10.0.0.7", "10.0.0.8", false},
      {"0.0.0.0/0", "192.168.1.1", true},
      {"0.0.0.0/0", "::1", false},  // an IPv4 range holds no IPv6 address
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"2001:db8::/32", "10.0.0.1", false},
      {"::1", "::1", true},
      {"::/0", "fe80::1", true},
      {"2001:db8:9::/48", "2001:DB8:9:1::", true},
      {"::ffff:0:0/96", "::ffff:1.2.3.4", false},  // read as IPv4 (prefix past 32)
      {"10.0.0.0/8", "not an address", false},
  };
  for (const Case& c : cases) {
    tarn::AddressRange range;
    std::string problem;
    if (!tarn::parse_address_range(c.range, &range, &problem)) {
      // Only the mapped range above is refused, and it must say why.
      EXPECT_FALSE(problem.empty()) << c.range;
      EXPECT_FALSE(c.contained) << c.range;
      continue;
    }
    EXPECT_EQ(range.contains(tarn::parse_ip_address(c.address)), c.contained)
        << c.range << " " << c.address;
  }
}

TEST(AddressRangeTest, RefusesWhatIsNotAnAddressOrRange) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"10.0.0.256", "'10.0.0.256' is not an IPv4 or IPv6 address"},
      {"10.0.0", "'10.0.0' is not an IPv4 or IPv6 address"},
      {"10.0.0.01", "'10.0.0.01' is not an IPv4 or IPv6 address"},
      {"10.0.0.0/33", "'/33' is not a prefix length of an IPv4 address (0 to 32)"},
      {"10.0.0.0/", "'/' is not a prefix length of an IPv4 address (0 to 32)"},
      {"10.0.0.0/-1", "'/-1' is not a prefix length of an IPv4 address (0 to 32)"},
      {"10.0.0.1/8", "'10.0.0.1/8' has address bits set past its /8 prefix"},
      {"2001:db8::/129", "'/129' is not a prefix length of an IPv6 address (0 to 128)"},
      {"2001:db8:::1", "'2001:db8:::1' is not an IPv4 or IPv6 address"},
      {"1::2::3", "'1::2::3' is not an IPv4 or IPv6 address"},
      {"1:2:3:4:5:6:7:8:9", "'1:2:3:4:5:6:7:8:9' is not an IPv4 or IPv6 address"},
      {"12345::", "'12345::' is not an IPv4 or IPv6 address"},
      {"fe80::1%eth0", "'fe80::1%eth0' is not an IPv4 or IPv6 address"},
      {"BUILD-*", "'BUILD-*' is not an IPv4 or IPv6 address"},
  };
  for (const Case& c : cases) {
    tarn::AddressRange range;
    std::string problem;
    EXPECT_FALSE(tarn::parse_address_range(c.text, &range, &problem)) << c.text;
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(AddressRangeTest, ReadsEveryIpv6Form) {
  const tarn::IpAddress full = tarn::parse_ip_address("2001:0db8:0000:0000:0000:0000:0000:0001");
  for (const char* text : {"2001:db8::1", "2001:DB8:0:0::0:1", "2001:db8:0:0:0:0:0:1"}) {
    const tarn::IpAddress address = tarn::parse_ip_address(text);
    EXPECT_TRUE(address.valid) << text;
    EXPECT_EQ(address.bytes, full.bytes) << text;
  }
  const tarn::IpAddress tail = tarn::parse_ip_address("64:ff9b::192.0.2.33");
  EXPECT_TRUE(tail.valid);
  EXPECT_FALSE(tail.v4);
  EXPECT_EQ(tail.bytes[12], 192);
  EXPECT_EQ(tail.bytes[15], 33);
}

}  // namespace
