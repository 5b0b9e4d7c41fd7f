// read_request against dlib's own parser: on well-formed requests within the
// limits both read the same method, path, headers, content type and fields.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "http/request_limits.h"
#include "http/request_reader.h"

namespace {

// Each read gets a new incoming_things with the same addresses and ports, so nothing set by one
// request reaches the next comparison, and the foreign address has a known value to check.
dlib::incoming_things fresh() { return dlib::incoming_things("10.0.0.9", "127.0.0.1", 40000, 80); }

// A stream of its own per call, so each read starts at the first byte; the result is
// read_request's verdict, true when a whole request was read.
bool read_ours(const std::string& raw, dlib::incoming_things* incoming) {
  std::istringstream in(raw);
  return tarn::read_request(in, *incoming);
}

TEST(RequestReaderTest, ReadsWhatDlibsParserReads) {
  // The cases cover repeated headers differing in case and spacing, a line without a colon, broken
  // percent escapes, a field both in the query and in the body, a body of another content type
  // that must not become fields, a lowercase method and a content type with no space after its
  // colon.
  const char* requests[] = {
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /tarn/ping HTTP/1.0\r\n\r\n",
      "DELETE    /a?b=1&c=%41%4&d=%zz HTTP/1.1\r\nx-one: 1\r\nX-One:  2 \r\nno colon\r\n\r\n",
      "POST /tarn/2 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 37\r\n\r\ntoken=T%2D1&login=a+b&computer=PC&x=1",
      "POST /tarn/2?login=path HTTP/1.1\r\ncontent-type: Application/X-WWW-Form-Urlencoded; "
      "charset=utf-8\r\nCONTENT-LENGTH: 22\r\n\r\nlogin=body&token=T 1\tv",
      "PUT /tarn/2/abc HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nx=1&y",
      "put /tarn HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\na=b",
      "POST /tarn HTTP/1.1\r\nContent-Type:application/x-www-form-urlencoded\r\n"
      "Content-Length: 3\r\n\r\na=b",
  };
  for (const char* raw : requests) {
    SCOPED_TRACE(raw);
    dlib::incoming_things theirs = fresh();
    std::istringstream in(raw);
    // dlib's parser reads the head with the same body limit the server uses, then read_body takes
    // the body; what it fills in is the reference.
    dlib::parse_http_request(in, theirs, tarn::kMaxRequestBodyBytes);
    dlib::read_body(in, theirs);

    dlib::incoming_things ours = fresh();
    // Ours must accept every one of these before the fields are compared.
    ASSERT_TRUE(read_ours(raw, &ours));
    EXPECT_EQ(ours.request_type, theirs.request_type);
    EXPECT_EQ(ours.path, theirs.path);
    EXPECT_EQ(ours.protocol, theirs.protocol);
    EXPECT_EQ(ours.content_type, theirs.content_type);
    EXPECT_EQ(ours.body, theirs.body);
    EXPECT_EQ(ours.queries, theirs.queries);
    EXPECT_EQ(ours.headers, theirs.headers);
    // The foreign address comes from fresh(), not from the request, so the reader must leave it as
    // it was.
    EXPECT_EQ(ours.foreign_ip, "10.0.0.9");
  }
}

TEST(RequestReaderTest, RefusesCutOffAndUnendedRequests) {
  const char* requests[] = {
      "",
      "GET / HTTP/1.1\r\nHost: x\r\n",           // no empty line yet
      "GET / HTTP/1.1\n\n",                      // bare line feeds never end the head
      "POST /tarn HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",  // body cut short
  };
  for (const char* raw : requests) {
    SCOPED_TRACE(raw);
    dlib::incoming_things incoming = fresh();
    // Each must be refused; the empty text shows that no bytes at all is a refusal, not an empty
    // request.
    EXPECT_FALSE(read_ours(raw, &incoming));
  }
}

TEST(RequestReaderTest, HeadLimitsCountEveryByteAndLine) {
  const std::string request_line = "GET / HTTP/1.1\r\n";
  const std::string end = "\r\n";
  // One header line that fills the head exactly, and the same one byte longer.
  const std::size_t filler =
      tarn::kMaxRequestHeadBytes - request_line.size() - end.size() - std::string("X: \r\n").size();
  // With a head limit of L, the filler is L less the 16-byte request line, the 2-byte empty line
  // and the 5 bytes of "X: " and its line end, so L − 23 letters make the head exactly L bytes.
  const std::string exact = request_line + "X: " + std::string(filler, 'a') + "\r\n" + end;
  ASSERT_EQ(exact.size(), tarn::kMaxRequestHeadBytes);
  dlib::incoming_things incoming = fresh();
  EXPECT_TRUE(read_ours(exact, &incoming));
  incoming = fresh();
  // One letter more makes L + 1 bytes and must be refused, so the limit counts line ends too.
  EXPECT_FALSE(read_ours(request_line + "X: " + std::string(filler + 1, 'a') + "\r\n" + end,
                         &incoming));

  std::string lines = request_line;
  // The maximum number of header lines after the request line is accepted and one more is refused,
  // so the request line and the empty line are not counted among them.
  for (std::size_t i = 0; i < tarn::kMaxRequestHeaderLines; ++i) lines += "X: 1\r\n";
  incoming = fresh();
  EXPECT_TRUE(read_ours(lines + end, &incoming));
  incoming = fresh();
  EXPECT_FALSE(read_ours(lines + "X: 1\r\n" + end, &incoming));
}

}  // namespace
