// The HTTP client of each platform (libcurl on POSIX, loaded on first use;
// WinHTTP on Windows) against a scripted loopback peer: replies of any
// status, the failures a caller acts on, and streams handed over line by
// line, stopped or cancelled. Both backends must pass the same tests.
#include "platform/http_client.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "platform/scripted_peer.h"

using tarn::HttpFailure;
using tarn::HttpReply;
using tarn::HttpRequest;
using tarn_test::ScriptedPeer;

namespace {

// Opens the client with default TLS settings; a failure is recorded with its message and the
// pointer stays empty, so each test's ASSERT_TRUE(client) stops it.
std::unique_ptr<tarn::HttpClient> open_client() {
  std::unique_ptr<tarn::HttpClient> client;
  const tarn::Status opened = tarn::open_http_client(tarn::HttpTls{}, &client);
  EXPECT_TRUE(opened.is_ok()) << opened.message();
  return client;
}

// The deadline is an absolute steady-clock time taken here, so the milliseconds count from
// building the request, not from sending it.
HttpRequest request_to(const std::string& url, int deadline_ms = 5000) {
  HttpRequest request;
  request.url = url;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
  return request;
}

// One chunk of the chunked coding: its size in lowercase hex, a line end, the data and a line end;
// the 12 bytes of "{\"a\":1}\n{\"b\"" become "c\r\n" followed by them and "\r\n".
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}

// A chunked head; the "0\r\n\r\n" that ends a script closes such a stream.
const char kStreamHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
// A stream that pauses is sent plain, ended by closing the connection, as a
// server answers the HTTP/1.0 in which the WinHTTP backend asks for streams.
const char kPlainStreamHead[] = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

}  // namespace

TEST(HttpClientTest, ARequestIsSentAsGivenAndAReplyOfAnyStatusIsAReply) {
  ScriptedPeer peer({"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing"}, false);
  auto client = open_client();
  ASSERT_TRUE(client);
  HttpRequest request = request_to(peer.url("/v3/kv/range"));
  request.method = "POST";
  // The check further down that no "Expect:" header went out relies on this body being long enough
  // for libcurl to want one.
  request.body = std::string(3000, 'b');  // past libcurl's 1 KB for "Expect: 100-continue"
  request.headers = {"Authorization: some-token"};
  HttpReply reply;
  const tarn::Status status = client->exchange(request, &reply);
  // A 404 still gives an ok status: the status reports transport failures, while the HTTP code is
  // left in reply.status.
  ASSERT_TRUE(status.is_ok()) << status.message();
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "missing");
  EXPECT_EQ(reply.failure, HttpFailure::kNone);
  const std::string sent = peer.request();
  // 24 characters end at "HTTP/1", leaving the minor version open so both backends pass.
  EXPECT_EQ(sent.compare(0, 24, "POST /v3/kv/range HTTP/1"), 0) << sent;
  EXPECT_NE(sent.find("\r\nAuthorization: some-token\r\n"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
  // The body must be the last 3000 bytes the peer read, with nothing after it.
  EXPECT_EQ(sent.substr(sent.size() - 3000), request.body);
}

TEST(HttpClientTest, NoListenerNoReplyAndAClosedConnectionAreTransientFailures) {
  auto client = open_client();
  ASSERT_TRUE(client);
  int closed_port;
  {
    ScriptedPeer gone({}, false);
    // Only the port is kept; the peer goes at the end of the block, leaving a port where nothing
    // listens.
    closed_port = gone.port();
  }
  ScriptedPeer silent({}, true);
  ScriptedPeer closing({}, false);
  const struct {
    const char* name;
    std::string url;
    HttpFailure failure;
  } cases[] = {
      {"nothing listens", "http://127.0.0.1:" + std::to_string(closed_port) + "/", HttpFailure::kConnect},
      {"accepted, never answered", silent.url(), HttpFailure::kTimeout},
      {"closed without a reply", closing.url(), HttpFailure::kConnect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply reply;
    // A deadline of 300 ms keeps the silent case short; every case must come back unavailable,
    // with its failure kind and no status.
    const tarn::Status status = client->exchange(request_to(c.url, 300), &reply);
    EXPECT_TRUE(status.is_unavailable()) << status.message();
    EXPECT_EQ(reply.failure, c.failure) << status.message();
    EXPECT_EQ(reply.status, 0);
    // All three kinds count as transient, so a caller may try again.
    EXPECT_TRUE(tarn::is_transient(reply.failure));
  }
}

TEST(HttpClientTest, AStreamHandsOverItsLinesAsTheyComeAndTheLastUnfinishedOne) {
  // The second line is split across chunks, an empty line sits between two others, and the last
  // line has no newline yet is still handed over when the stream ends.
  ScriptedPeer peer({kStreamHead, chunk("{\"a\":1}\n{\"b\""), chunk(":2}\n"),
                     chunk("\n{\"c\":3}"), "0\r\n\r\n"},
                    false);
  auto client = open_client();
  ASSERT_TRUE(client);
  std::vector<std::string> lines;
  HttpReply reply;
  const tarn::Status status = client->stream(
      request_to(peer.url("/v3/watch")),
      [&](const std::string& line) {
        lines.push_back(line);
        return true;
      },
      nullptr, &reply);
  ASSERT_TRUE(status.is_ok()) << status.message();
  EXPECT_EQ(reply.status, 200);
  // The empty string shows empty lines are passed on, not skipped.
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "", "{\"c\":3}"}));
}

TEST(HttpClientTest, AStreamEndsWhenTheHandlerSaysStopOrWhenCancelledWhileWaiting) {
  auto client = open_client();
  ASSERT_TRUE(client);
  {
    SCOPED_TRACE("the handler says stop at the second line");
    ScriptedPeer peer({kPlainStreamHead, "one\ntwo\nthree\n"}, true);
    std::vector<std::string> lines;
    HttpReply reply;
    const tarn::Status status = client->stream(
        request_to(peer.url()),
        [&](const std::string& line) {
          lines.push_back(line);
          // Returning false at the second line ends the stream: "three" never reaches the handler
          // and the result is a cancelled failure, not ok.
          return lines.size() < 2;
        },
        nullptr, &reply);
    EXPECT_FALSE(status.is_ok());
    EXPECT_EQ(reply.failure, HttpFailure::kCancelled);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
  }
  {
    SCOPED_TRACE("cancelled from another thread while no byte comes");
    ScriptedPeer peer({kPlainStreamHead, "first\n"}, true);
    tarn::HttpCancel cancel;
    std::atomic<int> lines{0};
    HttpReply reply;
    tarn::Status status;
    std::thread streaming([&] {
      // A deadline of 60 s is far beyond the test, so only the cancel can end this stream.
      HttpRequest request = request_to(peer.url(), 60000);
      status = client->stream(request, [&](const std::string&) { return ++lines, true; }, &cancel,
                              &reply);
    });
    // Waits for the peer to get the request and then up to 10 s for the first line, so the cancel
    // comes while the client waits for bytes that do not come.
    peer.request();
    for (int i = 0; i < 1000 && lines.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    cancel.cancel();
    streaming.join();
    EXPECT_EQ(lines.load(), 1);
    EXPECT_EQ(reply.failure, HttpFailure::kCancelled) << status.message();
    // Unlike the transient failures, a cancel is not reported as unavailable, which keeps the two
    // apart for a caller.
    EXPECT_FALSE(status.is_unavailable());
  }
  {
    SCOPED_TRACE("no byte for the idle time");
    ScriptedPeer peer({kPlainStreamHead, "first\n"}, true);
    HttpRequest request = request_to(peer.url(), 60000);
    // idle_ms bounds the wait between bytes: after "first\n" nothing comes, so 200 ms end the
    // stream with a timeout long before the deadline.
    request.idle_ms = 200;
    HttpReply reply;
    const tarn::Status status =
        client->stream(request, [](const std::string&) { return true; }, nullptr, &reply);
    EXPECT_TRUE(status.is_unavailable()) << status.message();
    EXPECT_EQ(reply.failure, HttpFailure::kTimeout);
  }
}

TEST(HttpClientTest, AStreamRefusedWithAnotherStatusGathersItsBodyInsteadOfLines) {
  ScriptedPeer peer({"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 12\r\n\r\nno leader\nx\n"},
                    false);
  auto client = open_client();
  ASSERT_TRUE(client);
  int lines = 0;
  HttpReply reply;
  const tarn::Status status = client->stream(
      request_to(peer.url()), [&](const std::string&) { return ++lines, true; }, nullptr, &reply);
  ASSERT_TRUE(status.is_ok()) << status.message();
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "no leader\nx\n");
  // A 503 is not split into lines: the handler is never called, the body is kept whole in
  // reply.body and the status is ok.
  EXPECT_EQ(lines, 0);
}
