// The gate of the administrator requests: the key compared whole, an
// address that failed too often turned away without its key being looked at,
// signed requests checked on their own, and the table of failing addresses
// bounded.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "http/admin_gate.h"
#include "http/admin_signature.h"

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

// A signed call as `tarn leases` makes it, at `time`.
tarn::AdminCall signed_call(const std::string& address, const std::string& key, int64_t time,
                            const std::string& method = "GET",
                            const std::string& path = "/admin/leases",
                            const std::string& body = "") {
  std::string authorization, nonce;
  EXPECT_TRUE(tarn::sign_request(key, method, path, time, body, &authorization, &nonce).is_ok());
  return {address, authorization, method, path, body};
}

// The administrator's signed requests are checked before the failure limit
// and apart from it: wrong keys from the same address do not lock them out.
TEST(AdminGateTest, ASignedRequestIsLetThroughWhateverStrangersFromItsAddressDid) {
  tarn::AdminGate gate(kKey);
  for (int i = 0; i < 10; ++i) gate.check("127.0.0.1", "Bearer wrong", 1000);
  EXPECT_EQ(gate.check("127.0.0.1", "Bearer " + kKey, 1001), Verdict::kThrottledFirst);
  std::string nonce;
  const tarn::AdminCall call = signed_call("127.0.0.1", kKey, 1001);
  EXPECT_EQ(gate.check(call, 1001, &nonce), Verdict::kAllowed);
  EXPECT_EQ(call.authorization.find(nonce), call.authorization.find("nonce=") + 6);
  // A wrong signature from there is throttled like a wrong key.
  EXPECT_EQ(gate.check(signed_call("127.0.0.1", std::string(64, '0'), 1001), 1001),
            Verdict::kThrottled);
  EXPECT_EQ(gate.check("127.0.0.1", "Bearer " + kKey, 1002), Verdict::kThrottled);
}

// The MAC covers method, path, time, nonce and body; a request is taken once,
// within a minute of its time; only the exact form is read.
TEST(AdminGateTest, OnlyASignatureOverThisVeryRequestOnTimeAndNewIsAccepted) {
  const int64_t now = 5000;
  const tarn::AdminCall good =
      signed_call("10.0.0.9", kKey, now, "POST", "/admin/release", "token=PC-1");
  struct Case {
    const char* what;
    tarn::AdminCall call;
    Verdict verdict;
  };
  auto changed = [&](auto change) {
    tarn::AdminCall call = good;
    change(call);
    return call;
  };
  const Case cases[] = {
      {"as signed", good, Verdict::kAllowed},
      {"another body", changed([](tarn::AdminCall& c) { c.body = "token=PC-2"; }),
       Verdict::kRefused},
      {"another path", changed([](tarn::AdminCall& c) { c.path = "/admin/leases"; }),
       Verdict::kRefused},
      {"another method", changed([](tarn::AdminCall& c) { c.method = "GET"; }), Verdict::kRefused},
      {"another key", signed_call("10.0.0.9", std::string(64, 'a'), now), Verdict::kRefused},
      {"a minute early", signed_call("10.0.0.9", kKey, now + 60), Verdict::kAllowed},
      {"a minute late", signed_call("10.0.0.9", kKey, now - 60), Verdict::kAllowed},
      {"too early", signed_call("10.0.0.9", kKey, now + 61), Verdict::kRefused},
      {"too late", signed_call("10.0.0.9", kKey, now - 61), Verdict::kRefused},
      {"upper-case MAC",
       changed([](tarn::AdminCall& c) {
         for (std::size_t i = c.authorization.find("mac=") + 4; i < c.authorization.size(); ++i) {
           c.authorization[i] = static_cast<char>(std::toupper(c.authorization[i]));
         }
       }),
       Verdict::kRefused},
      {"blanks spelled otherwise",
       changed([](tarn::AdminCall& c) {
         c.authorization.replace(c.authorization.find(", nonce"), 2, ",");
       }),
       Verdict::kRefused},
      {"the MAC as a key", changed([](tarn::AdminCall& c) {
         c.authorization = "Bearer " + c.authorization.substr(c.authorization.find("mac=") + 4);
       }),
       Verdict::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarn::AdminGate gate(kKey);
    EXPECT_EQ(gate.check(c.call, now), c.verdict);
  }
  tarn::AdminGate gate(kKey);
  EXPECT_EQ(gate.check(good, now), Verdict::kAllowed);
  EXPECT_EQ(gate.check(good, now + 1), Verdict::kRefused);  // the same request again
  EXPECT_EQ(gate.check(good, now + 119), Verdict::kRefused);
  tarn::AdminGate keyless("");
  EXPECT_EQ(keyless.check(signed_call("10.0.0.9", "", now), now), Verdict::kRefused);
}

TEST(AdminGateTest, SignedRequestsBeyondTheNoncesKeptWaitForOldOnesToGo) {
  tarn::AdminGate gate(kKey, tarn::kAdminAddressesKept, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(gate.check(signed_call("10.0.0.9", kKey, 100), 100), Verdict::kAllowed);
  }
  EXPECT_EQ(gate.check(signed_call("10.0.0.9", kKey, 100), 100), Verdict::kBusy);
  EXPECT_EQ(gate.check(signed_call("10.0.0.9", kKey, 220), 220), Verdict::kAllowed);
}

// The reply MAC is made over the request's nonce, the status and the body.
TEST(AdminGateTest, TheReplyMacNamesNonceStatusAndBody) {
  tarn::AdminGate gate(kKey);
  const std::string nonce(32, 'c');
  std::string expected;
  ASSERT_TRUE(tarn::reply_mac(kKey, nonce, 200, "OK", &expected).is_ok());
  EXPECT_EQ(gate.sign_reply(nonce, 200, "OK"), expected);
  EXPECT_EQ(expected.size(), 64u);
  EXPECT_NE(gate.sign_reply(nonce, 200, "NO TOKEN"), expected);
  EXPECT_NE(gate.sign_reply(nonce, 401, "OK"), expected);
  EXPECT_NE(gate.sign_reply(std::string(32, 'd'), 200, "OK"), expected);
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
  EXPECT_EQ(large.addresses_tracked(), tarn::kAdminAddressesKept);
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
