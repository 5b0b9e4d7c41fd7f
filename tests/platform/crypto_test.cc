// HMAC-SHA256 and random bytes of the platform, on both backends: the
// published test vectors, so that both builds seal usage logs alike.
#include <string>

#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "pool/md5.h"

namespace {

TEST(CryptoTest, HmacSha256MatchesThePublishedVectors) {
  struct Case {
    std::string key;
    std::string message;
    const char* mac;
  };
  const Case cases[] = {
      // RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // An empty key and message.
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::string mac;
    ASSERT_TRUE(tarn::hmac_sha256(c.key, c.message, &mac).is_ok());
    EXPECT_EQ(tarn::to_hex(mac), c.mac);
  }
}

TEST(CryptoTest, RandomBytesHaveTheLengthAskedForAndDiffer) {
  std::string first, second;
  ASSERT_TRUE(tarn::random_bytes(32, &first).is_ok());
  ASSERT_TRUE(tarn::random_bytes(32, &second).is_ok());
  EXPECT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  EXPECT_NE(first, std::string(32, '\0'));
}

}  // namespace
