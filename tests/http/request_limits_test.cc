// Requests over the server's limits, end to end on loopback: each is closed at
// once without a byte of reply and leaves the pool and the log untouched,
// while requests just within the limits are served as before.
#include <string>

#include <gtest/gtest.h>

#include "fakes/http_client.h"
#include "fakes/serving_test.h"
#include "http/request_limits.h"

namespace tarn {
namespace {

// Less than the request head deadline: a request the server merely waits on
// (because it believes a body is coming) is not mistaken for one it refused.
constexpr int kPatienceSeconds = 3;

// A valid 45-byte acquire form that is granted when nothing else about the request is wrong.
const std::string kForm = "token=T1&login=alice&computer=PC7&version=5.0";

// The length header is passed in whole, so a test can misspell it, repeat it or leave it out.
std::string post_with(const std::string& length_header, const std::string& body = kForm) {
  return "POST /tarn/2 HTTP/1.1\r\nHost: test\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n" +
         length_header + "\r\n\r\n" + body;
}

// Announces the correct length for any form, for cases where only the body is under test.
std::string post_form(const std::string& form) {
  return post_with("Content-Length: " + std::to_string(form.size()), form);
}

// Each filler line is "X-Filler: ", then value_size bytes, then CRLF, which makes value_size + 12
// bytes; a value_size of 16 gives 28-byte lines.
std::string get_with_headers(std::size_t count, std::size_t value_size) {
  std::string request = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < count; ++i) {
    request += "X-Filler: " + std::string(value_size, 'a') + "\r\n";
  }
  return request + "\r\n";
}

class RequestLimitsTest : public ServingTest {
 protected:
  // Three tokens and no required version, so kForm and the at-limit forms are granted.
  void SetUp() override {
    tarn::PoolTerms terms;
    terms.token_count = 3;
    terms.maintenance_until = platform_.now() + 86400 * 365;
    ASSERT_TRUE(server_.core.pool().install_terms(terms).is_ok());
    start();
  }

  void expect_closed_without_reply(const std::string& request) {
    // Waits at most kPatienceSeconds; closed is true only when the server itself ended the
    // connection within that time.
    const HttpOutcome outcome = http_outcome(port_, request, kPatienceSeconds);
    EXPECT_EQ(outcome.reply, "");
    EXPECT_TRUE(outcome.closed) << "the server kept the connection open";
  }

  std::vector<TokenRecord> held() {
    tarn::PoolSnapshot pool;
    EXPECT_TRUE(server_.core.pool().snapshot(&pool, false).is_ok());
    return pool.leases;
  }
  std::size_t leases() { return held().size(); }
};

TEST_F(RequestLimitsTest, ContentLengthIsAPlainDecimalWithinTheLimitWhateverItsSpelling) {
  // One byte more than the allowed body size, written in plain decimal.
  const std::string over = std::to_string(tarn::kMaxRequestBodyBytes + 1);
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"blank before the colon", "Content-Length : 1073741824"},
      {"no blank after the colon", "Content-Length:2000000000"},
      {"leading blank", " Content-Length: 1073741824"},
      {"tab before the colon", "Content-Length\t: 100000"},
      {"lower case, over the limit", "content-length: " + over},
      {"just over the limit", "Content-Length: " + over},
      {"sign", "Content-Length: +46"},
      {"negative", "Content-Length: -1"},
      {"hexadecimal", "Content-Length: 0x2e"},
      {"trailing junk", "Content-Length: 46abc"},
      {"empty", "Content-Length:"},
      {"beyond 64 bits", "Content-Length: 99999999999999999999999"},
      {"repeated", "Content-Length: 46\r\nContent-Length: 46"},
  };
  // Each case is closed at once, whether the fault is its spelling or its value; SCOPED_TRACE
  // names any case that fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_closed_without_reply(post_with(c.header));
  }
  // None of the cases reached the pool or the log.
  EXPECT_EQ(leases(), 0u);
  EXPECT_TRUE(log_.messages.empty());
}

TEST_F(RequestLimitsTest, BodyOfAnnouncedLengthIsReadHoweverTheHeaderIsSpelled) {
  const std::string length = std::to_string(kForm.size());
  const char* spellings[] = {"Content-Length: ", "content-length: ", "Content-Length : ",
                             "Content-Length:", " CONTENT-LENGTH:\t"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    // For example " CONTENT-LENGTH:\t" + "45": the case of the name and the blanks around the
    // colon do not stop the body from being read.
    const std::string reply = http_exchange(port_, post_with(spelling + length));
    const std::string body = http_body(reply);
    EXPECT_FALSE(body.empty());
    EXPECT_NE(body, "NO TOKEN");
  }
  EXPECT_EQ(leases(), 1u);  // the same token id each time
}

TEST_F(RequestLimitsTest, BodyAtTheLimitIsServed) {
  std::string form = kForm + "&padding=";
  // kForm plus "&padding=" is 54 bytes, and 'p' fills the rest up to exactly kMaxRequestBodyBytes,
  // one byte short of the "just over the limit" case.
  form += std::string(tarn::kMaxRequestBodyBytes - form.size(), 'p');
  ASSERT_EQ(form.size(), tarn::kMaxRequestBodyBytes);
  EXPECT_FALSE(http_body(http_exchange(port_, post_form(form))).empty());
  EXPECT_EQ(leases(), 1u);
}

TEST_F(RequestLimitsTest, OverlongProtocolFieldGetsNoGrantAndNoReply) {
  const std::string at_limit(tarn::kMaxProtocolFieldBytes, 'x');
  const std::string over_limit(tarn::kMaxProtocolFieldBytes + 1, 'x');
  const char* fields[] = {"token", "login", "computer", "version"};
  for (const char* field : fields) {
    SCOPED_TRACE(field);
    // The other field keeps the form otherwise acceptable, so the over-limit field alone causes
    // the close; the token case pairs with login so that it never carries two token fields.
    const std::string others = std::string(field) == "token" ? "login=a" : "token=T1";
    expect_closed_without_reply(post_form(others + "&" + field + "=" + over_limit));
    // Percent escapes count after decoding: 86 escapes are 86 bytes.
    std::string escaped;
    for (std::size_t i = 0; i < tarn::kMaxProtocolFieldBytes + 1; ++i) escaped += "%41";
    expect_closed_without_reply(post_form(others + "&" + field + "=" + escaped));
  }
  EXPECT_EQ(leases(), 0u);
  EXPECT_TRUE(log_.messages.empty());

  // All three fields at exactly kMaxProtocolFieldBytes, with no version, must be granted, and the
  // login must be stored in full.
  const std::string grant = http_body(http_exchange(
      port_, post_form("token=" + at_limit + "&login=" + at_limit + "&computer=" + at_limit)));
  EXPECT_FALSE(grant.empty());
  EXPECT_NE(grant, "NO TOKEN");
  const std::vector<TokenRecord> leases = held();
  ASSERT_EQ(leases.size(), 1u);
  EXPECT_EQ(leases[0].login, at_limit);
}

TEST_F(RequestLimitsTest, OversizedHeadIsClosedWithoutReply) {
  // Each case breaks a single head limit on its own: the line count, the total bytes, one long
  // header line, the path, or a run of blanks.
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"too many header lines", get_with_headers(tarn::kMaxRequestHeaderLines + 1, 1)},
      {"too many bytes in few lines", get_with_headers(4, tarn::kMaxRequestHeadBytes / 4)},
      {"one header line over the head limit", get_with_headers(1, tarn::kMaxRequestHeadBytes)},
      {"path over the head limit", "GET /" + std::string(tarn::kMaxRequestHeadBytes, 'a') +
                                       " HTTP/1.1\r\n\r\n"},
      {"blanks after the method", "GET" + std::string(tarn::kMaxRequestHeadBytes, ' ') +
                                      "/ HTTP/1.1\r\n\r\n"},
  };
  // For "too many bytes in few lines", four lines of kMaxRequestHeadBytes / 4 + 12 bytes each
  // already exceed the head limit by about 48 bytes before the request line is counted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_closed_without_reply(c.request);
  }
  // Oversized heads are closed without writing anything to the log.
  EXPECT_TRUE(log_.messages.empty());

  // kMaxRequestHeaderLines lines of 28 bytes each stay within both limits and still get the status
  // page.
  const std::string page =
      http_body(http_exchange(port_, get_with_headers(tarn::kMaxRequestHeaderLines, 16)));
  EXPECT_NE(page.find("<html"), std::string::npos) << page;
}

}  // namespace
}  // namespace tarn
