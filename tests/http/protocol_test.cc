// The client protocol end to end: real HTTP on loopback against a running
// server whose platform (clock, state store, console) is a fake.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "fakes/recording_log.h"
#include "fakes/serving_test.h"
#include "http/dispatch.h"
#include "http/web_server.h"
#include "pool/message_coding.h"

namespace tarn {
namespace {

// Builds a complete HTTP/1.1 form POST whose Content-Length is the form's byte count, so the
// server reads exactly the form as the body.
std::string post(const std::string& path, const std::string& form) {
  return "POST " + path + " HTTP/1.1\r\nHost: test\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// Builds a request with no body and no Content-Length header, used for GET, PUT and DELETE
// requests alike.
std::string request(const std::string& method, const std::string& path) {
  return method + " " + path + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

class ProtocolTest : public ServingTest {
 protected:
  void SetUp() override {
    // Every test starts with three tokens unless it installs other terms; the terms go in before
    // start(), so the server serves under them from its first request.
    set_terms(3);
    start();
  }

  void set_terms(int32_t count, const std::string& version = "") {
    tarn::PoolTerms terms;
    terms.token_count = count;
    // 86400 * 365 puts maintenance_until 31,536,000 seconds (365 days) past the fake clock's now,
    // far beyond any clock advance a test makes.
    terms.maintenance_until = platform_.now() + 86400 * 365;
    terms.required_app_version = version;
    ASSERT_TRUE(server_.core.pool().install_terms(terms).is_ok());
  }

  // Sends a request and checks the envelope that every reply shares: the
  // protocol's replies are "text/html" exactly, the status page says its
  // charset.
  std::string exchange(const std::string& raw, const char* type = "text/html") {
    // An empty reply means the server closed the connection without answering; the envelope checks
    // are skipped for it, so such requests can also pass through here and be compared to "".
    const std::string reply = http_exchange(port_, raw);
    if (reply.empty()) return reply;
    // rfind with a start of 0 can only match at position 0, so this is a prefix test on the status
    // line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nContent-Type: " + std::string(type) + "\r\n"), std::string::npos)
        << reply;
    const std::string body = http_body(reply);
    // The announced length has to equal the number of body bytes actually received after the head.
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    return body;
  }

  std::string acquire_v2(const std::string& id, const std::string& version = "5.0") {
    return exchange(post("/tarn/2", "token=" + id + "&login=alice&computer=PC7&version=" + version));
  }

  std::vector<TokenRecord> tokens() {
    tarn::PoolSnapshot pool;
    EXPECT_TRUE(server_.core.pool().snapshot(&pool, false).is_ok());
    return pool.leases;
  }
};

TEST_F(ProtocolTest, GrantRenewedByItsOwnTextAndListedOnThePage) {
  const int64_t granted_at = platform_.now();
  const std::string grant = acquire_v2("T1");
  ASSERT_FALSE(grant.empty());
  EXPECT_NE(grant, "NO TOKEN");
  ASSERT_EQ(tokens().size(), 1u);
  // A fresh grant runs two hours: granted at t, it expires at t + 7200.
  EXPECT_EQ(tokens()[0].expire_time, granted_at + 2 * 3600);
  EXPECT_EQ(tokens()[0].ip, "127.0.0.1");
  EXPECT_EQ(tokens()[0].computer, "PC7");

  platform_.clock.advance(60);
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + grant)), "OK");
  // A renewal counts from the renewal time, not the grant time: after 60 s the expiry is t + 60 +
  // 900, a shorter window than the grant's.
  EXPECT_EQ(tokens()[0].expire_time, platform_.now() + 900);

  const std::string page = exchange(request("GET", "/"), "text/html; charset=utf-8");
  // The row must hold its cells in this order: token id, computer, address, login.
  EXPECT_NE(page.find("<td>T1</td><td>PC7</td><td>127.0.0.1</td><td>alice</td>"),
            std::string::npos) << page;
  // SetUp's three tokens less the one held leave 2; the text, double blank included, must match
  // exactly.
  EXPECT_NE(page.find("1 token(s)  in use, remaining 2."), std::string::npos);
}

TEST_F(ProtocolTest, RenewalOfAReplacedGrantIsAnsweredNoToken) {
  const std::string first = acquire_v2("T1");
  platform_.clock.advance(5);
  const std::string second = acquire_v2("T1");  // replaces the first lease
  // The next two lines can only tell the old grant from the new one if their texts differ.
  ASSERT_NE(first, second);
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + first)), "NO TOKEN");
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + second)), "OK");
  EXPECT_EQ(tokens().size(), 1u);
}

TEST_F(ProtocolTest, VersionOneUsesTheComputerFieldAsTokenId) {
  const std::string grant = exchange(post("/tarn", "computer=PC9&login=bob"));
  ASSERT_NE(grant, "NO TOKEN");
  ASSERT_EQ(tokens().size(), 1u);
  // Version one has no token field, so the computer value becomes the token id and the computer
  // column stays empty.
  EXPECT_STREQ(tokens()[0].token_id, "PC9");
  EXPECT_EQ(tokens()[0].computer, "");
  EXPECT_EQ(exchange(request("PUT", "/tarn/" + grant)), "OK");
}

TEST_F(ProtocolTest, WrongVersionRefusedWithoutTouchingThePool) {
  // These terms replace SetUp's and require version "5.0"; the version is compared as exact text,
  // so "5.0.1" and "5.00" are both refused.
  set_terms(3, "5.0");
  EXPECT_EQ(acquire_v2("T1", "5.0.1"), "WRONG VERSION");
  EXPECT_EQ(acquire_v2("T1", "5.00"), "WRONG VERSION");
  EXPECT_EQ(exchange(post("/tarn", "computer=PC9&login=bob")), "WRONG VERSION");  // v1 has none
  EXPECT_TRUE(tokens().empty());
  const std::string grant = acquire_v2("T1", "5.0");
  EXPECT_NE(grant, "WRONG VERSION");
  EXPECT_NE(grant, "NO TOKEN");
  EXPECT_EQ(tokens().size(), 1u);
}

TEST_F(ProtocolTest, FullPoolAnswersNoToken) {
  // With one token, the first client takes it and the second, under a different id, is refused.
  set_terms(1);
  EXPECT_NE(acquire_v2("T1"), "NO TOKEN");
  EXPECT_EQ(acquire_v2("T2"), "NO TOKEN");
  EXPECT_EQ(tokens().size(), 1u);
}

TEST_F(ProtocolTest, ProbeIgnoredAndUnsupportedRequests) {
  // The probe path is answered "OK" even though the method is DELETE.
  EXPECT_EQ(exchange(request("DELETE", "/tarn/ping")), "OK");
  // http_exchange is called directly because these requests get no reply, so there is no envelope
  // to check.
  EXPECT_EQ(http_exchange(port_, request("GET", "/favicon.ico")), "");
  EXPECT_EQ(http_exchange(port_, request("PUT", "/tarn")), "");  // no renewal text
  // Only log entries after this mark count: the unknown version number and the escaped byte each
  // add one warning, while the earlier requests are not checked here.
  const std::size_t logged_before = log_.messages.size();
  EXPECT_EQ(http_exchange(port_, request("PUT", "/tarn/7/abc")), "");
  EXPECT_EQ(http_exchange(port_, request("GET", "/tarn/2/a%1Bb")), "");
  ASSERT_EQ(log_.messages.size(), logged_before + 2);
  EXPECT_EQ(log_.priorities.back(), dlib::LWARN.priority);
  EXPECT_NE(log_.messages[logged_before].find("/tarn/7/abc"), std::string::npos);
  // A renewal text that is no grant renews nothing and raises nothing.
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/not-a-grant")), "NO TOKEN");
}

TEST(DispatchTest, UnsupportedPathIsLoggedWithControlBytesSpelledOut) {
  tarn::FakePlatform platform;
  RecordingLog log;
  TestServer server(platform, log);
  ClientRequest request;
  request.kind = RequestKind::Unsupported;
  request.path_tail = std::string("/tarn/9/\x1b[31m\r\n\x9b\xc2\x9b", 18);
  // dispatch_request is called without a socket, so the path bytes reach the log exactly as they
  // are set here.
  tarn::ServiceContext service{server.core.pool(), server.core.server_info(), log, platform};
  EXPECT_EQ(dispatch_request(request, service).body, "");
  ASSERT_EQ(log.messages.size(), 1u);
  // The non-printable bytes of the tail appear as \x followed by two upper-case hex digits, and
  // the printable ones stay as they are.
  EXPECT_NE(log.messages[0].find("/tarn/9/\\x1B[31m\\x0D\\x0A\\x9B\\xC2\\x9B"), std::string::npos)
      << log.messages[0];
}

// A renewal whose start time cannot be read is closed without a reply, as it
// always was; the operator is told why, once for all such renewals.
TEST_F(ProtocolTest, UnreadableRenewalIsClosedAndItsCauseToldOnce) {
  // The fields "x" and "soon" hold no digit, so the server can read no start time from this
  // renewal text.
  const std::string unreadable = tarn::encode_message({"TARN", "PC7", "LEASE", "x", "soon"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(http_exchange(port_, request("PUT", "/tarn/2/" + unreadable)), "");
  }
  // The exact message must appear once, at warning priority, although two such renewals were sent.
  int told = 0;
  for (std::size_t i = 0; i < log_.messages.size(); ++i) {
    if (log_.messages[i] != "A request is closed without a reply: the renewal's start time has "
                            "no digits.") {
      continue;
    }
    ++told;
    EXPECT_EQ(log_.priorities[i], dlib::LWARN.priority);
  }
  EXPECT_EQ(told, 1);
}

TEST_F(ProtocolTest, ConcurrentAcquiresNeverOverfillThePool) {
  // The 200 clients stand for 200 workstations but all come from 127.0.0.1,
  // so the server is restarted with a share that admits them all at once.
  server_.core.stop();
  // The variable is set before start(), so the restarted server starts while
  // TARN_CONNECTIONS_PER_ADDRESS is 1000.
  testing_process::ScopedVariable share("TARN_CONNECTIONS_PER_ADDRESS", "1000");
  start();
  // The terms are installed after the restart: fifty tokens for 200 clients.
  set_terms(50);
  constexpr int kClients = 200;
  // The counters are atomic because all 200 threads update them concurrently.
  std::atomic<int> grants{0}, refusals{0}, others{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value, so each thread asks for its own id, C0 to C199; the counters and
    // port_ are shared by reference.
    clients.emplace_back([&, i] {
      const std::string body =
          http_body(http_exchange(port_, post("/tarn/2", "token=C" + std::to_string(i) +
                                                             "&login=u&computer=pc&version=5.0")));
      if (body == "NO TOKEN") {
        ++refusals;
      } else if (!body.empty()) {
        ++grants;
      } else {
        // An empty body means a connection closed without a reply, and the test allows none.
        ++others;
      }
    });
  }
  for (auto& client : clients) client.join();
  // Every client has a distinct id, so exactly 50 grants and 150 refusals show the pool was filled
  // and never overfilled.
  EXPECT_EQ(grants.load(), 50);
  EXPECT_EQ(refusals.load(), 150);
  EXPECT_EQ(others.load(), 0);

  server_.core.stop();
  // A second TestServer on the same fake platform reads the stored pool back, showing all 50
  // leases were saved and not only held in memory.
  TestServer restarted(platform_, log_);
  tarn::PoolSnapshot pool;
  ASSERT_TRUE(restarted.core.pool().snapshot(&pool, false).is_ok());
  EXPECT_EQ(pool.leases.size(), 50u);
}

}  // namespace
}  // namespace tarn
