// The gate of the administrator requests: the key compared whole, an
// address that failed too often turned away without its key being looked at,
// and the table of failing addresses bounded.
#include <string>

#include <gtest/gtest.h>

#include "http/admin_gate.h"

namespace {

using Verdict = tarn::AdminGate::Verdict;
const std::string kKey = "5f0c3b9a7e2d41f68c0b1a2e3d4c5b6a7f8e9d0c1b2a39485766554433221100";

TEST(AdminGateTest, OnlyTheWholeKeyAfterBearerIsAccepted) {
  struct Case {
    const char* what;
    std::string authorization;
    Verdict verdict;
  };
  const Case cases[] = {
      {"the key", "Bearer " + kKey, Verdict::kAllowed},
      {"missing", "", Verdict::kRefused},
      {"wrong", "Bearer " + std::string(64, '0'), Verdict::kRefused},
      {"one character short", "Bearer " + kKey.substr(0, 63), Verdict::kRefused},
      {"one character more", "Bearer " + kKey + "0", Verdict::kRefused},
      {"another scheme", "Basic " + kKey, Verdict::kRefused},
      {"no scheme", kKey, Verdict::kRefused},
      {"empty key", "Bearer ", Verdict::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarn::AdminGate gate(kKey);
    EXPECT_EQ(gate.check("10.0.0.9", c.authorization, 1000), c.verdict);
  }
  // A gate without a key admits nobody.
  tarn::AdminGate closed("");
  EXPECT_EQ(closed.check("10.0.0.9", "Bearer ", 1000), Verdict::kRefused);
}

TEST(AdminGateTest, EleventhFailureInAMinuteIsRefusedWithoutLookingAtTheKey) {
  tarn::AdminGate gate(kKey);
  const std::string wrong = "Bearer wrong";
  const std::string right = "Bearer " + kKey;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gate.check("10.0.0.9", wrong, 1000 + i), Verdict::kRefused);
  }
  // Even the right key: the key is not looked at any more.
  EXPECT_EQ(gate.check("10.0.0.9", right, 1030), Verdict::kThrottledFirst);
  EXPECT_EQ(gate.check("10.0.0.9", right, 1059), Verdict::kThrottled);
  // Another address is not affected.
  EXPECT_EQ(gate.check("10.0.0.10", right, 1030), Verdict::kAllowed);
  // A minute after the first failure one more attempt is let through.
  EXPECT_EQ(gate.check("10.0.0.9", right, 1060), Verdict::kAllowed);
  EXPECT_EQ(gate.check("10.0.0.9", wrong, 1060), Verdict::kRefused);
  EXPECT_EQ(gate.check("10.0.0.9", wrong, 1060), Verdict::kThrottledFirst);
}

// However many addresses fail, the table holds at most its bound; when full,
// the address refused longest ago is forgotten first, and one that goes on
// knocking stays throttled. An address leaves a minute after its last refusal.
TEST(AdminGateTest, TheFailureTableIsBoundedAndForgetsTheLongestQuietFirst) {
  tarn::AdminGate gate(kKey, 4);
  for (int i = 0; i < 10; ++i) gate.check("10.0.0.1", "Bearer wrong", 1000);  // throttled
  gate.check("10.0.0.2", "Bearer wrong", 1001);
  gate.check("10.0.0.3", "Bearer wrong", 1002);
  EXPECT_EQ(gate.check("10.0.0.1", "Bearer " + kKey, 1003), Verdict::kThrottledFirst);
  gate.check("10.0.0.4", "Bearer wrong", 1004);
  EXPECT_EQ(gate.addresses_tracked(), 4u);
  gate.check("10.0.0.5", "Bearer wrong", 1005);  // forgets 10.0.0.2, the quietest
  EXPECT_EQ(gate.addresses_tracked(), 4u);
  EXPECT_EQ(gate.check("10.0.0.1", "Bearer " + kKey, 1006), Verdict::kThrottled);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(gate.check("10.0.0.2", "Bearer wrong", 1007), Verdict::kRefused) << i;
  }
  EXPECT_EQ(gate.addresses_tracked(), 4u);

  for (int i = 0; i < 30000; ++i) {
    gate.check("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
               "Bearer wrong", 1008);
  }
  EXPECT_EQ(gate.addresses_tracked(), 4u);
  tarn::AdminGate large(kKey);
  for (int i = 0; i < 30000; ++i) {
    large.check("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                "Bearer wrong", 1000 + i / 1000);
  }
  EXPECT_EQ(large.addresses_tracked(), tarn::AdminGate::kAddressesKept);
  // A minute after their last refusal the addresses are gone, all but the
  // ones refused in the last second of that minute.
  EXPECT_EQ(large.check("10.0.0.9", "Bearer " + kKey, 1028 + 60), Verdict::kAllowed);
  EXPECT_EQ(large.addresses_tracked(), 1000u);
  EXPECT_EQ(large.check("10.0.0.9", "Bearer " + kKey, 1029 + 60), Verdict::kAllowed);
  EXPECT_EQ(large.addresses_tracked(), 0u);
}

TEST(AdminGateTest, ConstantTimeCompareIsPlainEquality) {
  EXPECT_TRUE(tarn::constant_time_equal("abc", "abc"));
  EXPECT_TRUE(tarn::constant_time_equal("", ""));
  EXPECT_FALSE(tarn::constant_time_equal("abd", "abc"));
  EXPECT_FALSE(tarn::constant_time_equal("ab", "abc"));
  EXPECT_FALSE(tarn::constant_time_equal(std::string("abc\0", 4), "abc"));
  EXPECT_FALSE(tarn::constant_time_equal(std::string("ab\0", 3), "ab"));
}

}  // namespace
