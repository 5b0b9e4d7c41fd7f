#include "pool/md5.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Md5Test, MatchesTheTestSuiteOfRfc1321) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(tarn::md5_hex(c.input), c.digest);
  }
}

// Lengths around the 56- and 64-byte edges of the padding, where a wrong
// padding rule shows. Fed once whole and once in uneven pieces; both must
// agree, and a zero byte must count like any other.
TEST(Md5Test, PaddingEdgesAndPiecewiseFeedingAgree) {
  struct Case {
    std::size_t length;
    const char* digest;  // of `length` bytes 'a'
  };
  const Case cases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},
      {56, "3b0c8ac703f828b04c6c197006d17218"},
      {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},
      {65, "c743a45e0d2e6a95cb859adae0248435"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string input(c.length, 'a');
    EXPECT_EQ(tarn::md5_hex(input), c.digest);

    tarn::Md5 md5;
    for (std::size_t i = 0; i < input.size(); i += 7) md5.update(input.substr(i, 7));
    const std::string digest = md5.finish();
    ASSERT_EQ(digest.size(), 16u);
    char hex[33];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(digest[i]));
    }
    EXPECT_EQ(std::string(hex), c.digest);
  }
  EXPECT_EQ(tarn::md5_hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

}  // namespace
