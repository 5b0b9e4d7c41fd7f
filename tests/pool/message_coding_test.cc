#include "pool/message_coding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarn {
namespace {

// RFC 4648 section 10, in the URL alphabet and without padding, plus bytes
// that land on the two characters where the alphabets differ.
TEST(MessageCodingTest, Base64UrlMatchesTheRfcVectors) {
  struct Case {
    std::string bytes;
    const char* coded;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg"},   {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"}, {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coded);
    EXPECT_EQ(tarn::base64url_encode(c.bytes), c.coded);
    std::string decoded = "junk";
    ASSERT_TRUE(tarn::base64url_decode(c.coded, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(MessageCodingTest, Base64UrlRefusesWhatItNeverWrites) {
  const char* refused[] = {
      "Zg==",   // padding
      "Zm9v+A",  // standard alphabet
      "Zm9v/A",
      "Z",       // a lone character carries no byte
      "Zm9vY",
      "Zh",      // unused bits not zero
      "Zm9 v",
  };
  for (const char* coded : refused) {
    SCOPED_TRACE(coded);
    std::string decoded = "kept";
    EXPECT_FALSE(tarn::base64url_decode(coded, &decoded));
    EXPECT_EQ(decoded, "kept");
  }
}

TEST(MessageCodingTest, FieldsSurviveWhateverTheyHold) {
  const std::vector<std::vector<std::string>> messages = {
      {"TARN", "a-b", "LEASE", "-1", "-9223372036854775808"},
      {"%", "%2D", "%25", "--", ""},
      {"", ""},
      {"line\nfeed", std::string("nul\0byte", 8), "\xc3\xa9\xff"},
  };
  for (const auto& fields : messages) {
    SCOPED_TRACE(fields[0] + "|" + fields[1]);
    std::vector<std::string> decoded;
    ASSERT_TRUE(tarn::decode_message(tarn::encode_message(fields), &decoded));
    EXPECT_EQ(decoded, fields);
  }
}

// What a client that composes a renewal itself would write: the escapes of
// "-" in either case are undone, any other "%" stays as it is.
TEST(MessageCodingTest, DecodingSplitsFirstAndUnescapesEachField) {
  std::vector<std::string> fields;
  ASSERT_TRUE(tarn::decode_message(tarn::base64url_encode("TARN-a%2db%2D-LEASE-%41%-7"), &fields));
  const std::vector<std::string> want = {"TARN", "a-b-", "LEASE", "%41%", "7"};
  EXPECT_EQ(fields, want);
}

}  // namespace
}  // namespace tarn
