// Release by the holder and the administrator requests, over real HTTP on
// loopback against a server on the fake platform.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/http_client.h"
#include "fakes/recording_log.h"
#include "fakes/serving_test.h"
#include "host/loopback_port.h"
#include "http/web_server.h"

namespace tarn {
namespace {

std::string post(const std::string& path, const std::string& form,
                 const std::string& extra_fields = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: test\r\n" + extra_fields +
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& extra_fields = "") {
  return method + " " + path + " HTTP/1.1\r\nHost: test\r\n" + extra_fields + "\r\n";
}

std::string acquisition(const std::string& id) {
  return post("/tarn/2", "token=" + id + "&login=alice&computer=PC7&version=5.0");
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

void install_terms(tarn::Pool& pool, tarn::Clock& clock, int32_t count) {
  tarn::PoolTerms terms;
  terms.token_count = count;
  terms.maintenance_until = clock.now() + 86400 * 365;
  // Each refused administrator attempt from an address counts toward a limit of ten a minute. The
  // counting works across both administrator paths. The right key does not reset the count.
  ASSERT_TRUE(pool.install_terms(terms).is_ok());
}

class AdministrationTest : public ServingTest {
 protected:
  void SetUp() override {
    // The one-token pool is installed before start(), so the first request already sees it and a
    // second acquisition is refused until the first lease ends.
    install_terms(server_.core.pool(), platform_, 1);
    start();
  }

  // The body of a token-protocol reply, after checking its envelope.
  std::string exchange(const std::string& raw) {
    // When the server closes without replying, the reply is empty. The envelope checks are then
    // skipped and "" is returned, so callers can compare against it.
    const std::string reply = http_exchange(port_, raw);
    if (reply.empty()) return reply;
    // rfind with position 0 is a prefix test: the reply must open with the status line, with
    // Content-Length as its first field.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\nContent-Length: ", 0), 0u) << reply;
    // The status page adds its charset; the protocol's replies are plain text/html.
    const bool page = raw.rfind("GET / ", 0) == 0;
    EXPECT_NE(reply.find(page ? "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                              : "\r\nContent-Type: text/html\r\n\r\n"),
              std::string::npos)
        << reply;
    return http_body(reply);
  }

  // The administrator key is read from the fake platform's secrets. The key-refusal test relies on
  // it being 64 characters long.
  std::string admin_key() { return platform_.secrets.at("tarn_token_pool/admin.key"); }
  std::string bearer(const std::string& key) { return "Authorization: Bearer " + key + "\r\n"; }
  // Counts log entries at warning priority. Tests take this count before a request and compare
  // after it, to see exactly one new warning.
  std::size_t warnings() const {
    std::size_t count = 0;
    for (int priority : log_.priorities) count += priority == dlib::LWARN.priority;
    return count;
  }
};

// With a single token, T2 is refused until T1's grant is released. This shows that a release frees
// the token immediately, not at expiry.
TEST_F(AdministrationTest, ReleaseByTheHolderFreesTheTokenAtOnce) {
  const std::string grant = exchange(acquisition("T1"));
  ASSERT_NE(grant, "NO TOKEN");
  EXPECT_EQ(exchange(acquisition("T2")), "NO TOKEN");
  EXPECT_EQ(exchange(request("DELETE", "/tarn/2/" + grant)), "OK");
  const std::string second = exchange(acquisition("T2"));
  EXPECT_NE(second, "NO TOKEN");
  // The released grant names no lease any more, for a release or a renewal.
  EXPECT_EQ(exchange(request("DELETE", "/tarn/2/" + grant)), "NO TOKEN");
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + grant)), "NO TOKEN");
  EXPECT_EQ(exchange(request("DELETE", "/tarn/2/not-a-grant")), "NO TOKEN");
  // Version 1: the same request without the version.
  EXPECT_EQ(exchange(request("DELETE", "/tarn/" + second)), "OK");
  // No release text at all, or an unknown version: closed without a reply.
  EXPECT_EQ(http_exchange(port_, request("DELETE", "/tarn")), "");
  const std::size_t before = warnings();
  // Version 7 classifies as Unsupported. The connection is closed unanswered and exactly one
  // warning is logged.
  EXPECT_EQ(http_exchange(port_, request("DELETE", "/tarn/7/" + second)), "");
  EXPECT_EQ(warnings(), before + 1);
}

// Three refused attempts, then seven more, make ten refusals in the minute. The eleventh is turned
// away with 429 even with the right key. A minute later, the right key succeeds.
TEST_F(AdministrationTest, WrongMissingOrShortKeysAreRefusedAndTheEleventhIsNotChecked) {
  const std::string grant = exchange(acquisition("T1"));
  const std::string key = admin_key();
  // The wrong key has the same length as the real one, so only its content differs. The short key
  // differs only by its missing last character.
  ASSERT_EQ(key.size(), 64u);
  struct Case {
    const char* what;
    std::string fields;
  };
  const Case cases[] = {
      {"wrong key", bearer(std::string(64, 'f'))},
      {"missing key", ""},
      {"key one character short", bearer(key.substr(0, 63))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = warnings();
    // Every case posts the same release of T1. A refusal must therefore also leave the lease in
    // place.
    const std::string reply = http_exchange(port_, post("/admin/release", "token=T1", c.fields));
    EXPECT_EQ(status_line(reply), "HTTP/1.0 401 Unauthorized");
    EXPECT_NE(reply.find("\r\nWWW-Authenticate: Bearer\r\n"), std::string::npos) << reply;
    // ASSERT stops the case before messages.back() is read if no warning was written.
    ASSERT_EQ(warnings(), before + 1);
    EXPECT_EQ(log_.messages.back(),
              "Administrator request from 127.0.0.1 refused: wrong or missing key.");
  }
  // i runs from 3 to 9: seven refusals with the key "x". Added to the three cases above, that is
  // ten.
  for (int i = 3; i < 10; ++i) {
    EXPECT_EQ(status_line(http_exchange(port_, request("GET", "/admin/leases", bearer("x")))),
              "HTTP/1.0 401 Unauthorized");
  }
  // The eleventh attempt within the minute, with the right key: turned away.
  const std::size_t before = warnings();
  EXPECT_EQ(status_line(http_exchange(port_, post("/admin/release", "token=T1", bearer(key)))),
            "HTTP/1.0 429 Too Many Requests");
  EXPECT_EQ(status_line(http_exchange(port_, request("GET", "/admin/leases", bearer(key)))),
            "HTTP/1.0 429 Too Many Requests");
  EXPECT_EQ(warnings(), before + 1);  // said once
  // The renewal still succeeds, so the 429 reply released nothing.
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + grant)), "OK");  // nothing was released

  // 61 seconds moves the clock past the one-minute window, so the count of refusals no longer
  // turns the request away.
  platform_.clock.advance(61);
  const std::string reply = http_exchange(port_, post("/admin/release", "token=T1", bearer(key)));
  EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(http_body(reply), "OK");

  // Neither secret appears in any log entry, the page or the usage log.
  server_.core.flush_usage_log();
  const std::string secret = platform_.secrets.at("tarn_token_pool/usage.secret");
  const std::string page = exchange(request("GET", "/"));
  for (const std::string& text : log_.messages) {
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  EXPECT_EQ(page.find(key), std::string::npos);
  for (const std::string& name : platform_.log_names()) {
    EXPECT_EQ(platform_.log_file(name).find(key), std::string::npos);
    EXPECT_EQ(platform_.log_file(name).find(secret), std::string::npos);
  }
}

TEST_F(AdministrationTest, ForceReleaseEndsTheLeaseAndTheListShowsWhoHoldsWhat) {
  const std::string grant = exchange(acquisition("T1"));
  const std::string fields = bearer(admin_key());
  std::string reply = http_exchange(port_, request("GET", "/admin/leases", fields));
  EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
  EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
  EXPECT_NE(http_body(reply).find(R"({"capacity":1,"in_use":1,"leases":[{"token":"T1","login":"alice","computer":"PC7","ip":"127.0.0.1","version":"5.0",)"),
            std::string::npos)
      << reply;

  // "as=boss" is the form field the classifier stores as the actor. Here it names the
  // administrator in both the log message and the usage line.
  reply = http_exchange(port_, post("/admin/release", "token=T1&as=boss", fields));
  EXPECT_EQ(status_line(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(http_body(reply), "OK");
  EXPECT_EQ(log_.messages.back(), "Token T1 released by the administrator boss.");
  EXPECT_EQ(exchange(request("PUT", "/tarn/2/" + grant)), "NO TOKEN");
  // Releasing an already released token still gets a 200 reply, with the body "NO TOKEN".
  EXPECT_EQ(http_body(http_exchange(port_, post("/admin/release", "token=T1", fields))),
            "NO TOKEN");
  EXPECT_NE(http_body(http_exchange(port_, request("GET", "/admin/leases", fields)))
                .find(R"("in_use":0,"leases":[])"),
            std::string::npos);

  server_.core.flush_usage_log();
  // The first file the fake platform lists is read as the usage log.
  const std::string usage = platform_.log_file(platform_.log_names().at(0));
  EXPECT_NE(usage.find(R"("event":"force_release","token":"T1","login":"alice")"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find(R"("admin":"boss","from_ip":"127.0.0.1")"), std::string::npos);
}

// A grant text names a lease; whoever sends it may end it. The usage log
// keeps the holder's address and, beside it, the address that asked.
TEST_F(AdministrationTest, AReleaseRecordsTheAddressThatAskedBesideTheHolders) {
  const std::string grant = exchange(acquisition("T1"));
  ASSERT_NE(grant, "NO TOKEN");
  EXPECT_EQ(http_body(http_exchange_from("127.0.0.2", port_, request("DELETE", "/tarn/2/" + grant))),
            "OK");
  server_.core.flush_usage_log();
  const std::string usage = platform_.log_file(platform_.log_names().at(0));
  // The expected text ends where the "mac" value begins, so that value is not matched.
  EXPECT_NE(usage.find(R"("event":"release","token":"T1","login":"alice","computer":"PC7","ip":"127.0.0.1","version":"5.0","in_use":0,"from_ip":"127.0.0.2","mac":")"),
            std::string::npos)
      << usage;
}

// The same requests against two servers that start alike, one of which
// cannot write its usage log: every reply is the same, byte for byte.
TEST(UsageLogReplyTest, RepliesAreTheSameWhenTheLogCannotBeWritten) {
  // Each run builds its own platform and server, so both start from the same state. The log is
  // passed in so its messages can be read after the server is gone.
  auto replies_with = [](bool log_writable, RecordingLog& log) {
    tarn::FakePlatform platform;
    platform.fail_log_writes = !log_writable;
    TestServer server(platform, log);
    // Two tokens: T1 and T2 fill the pool, and T3 is refused.
    install_terms(server.core.pool(), platform, 2);
    const int port = server.serve_on_loopback(log);
    std::vector<std::string> replies;
    // send keeps the whole raw reply, headers included, for the comparison. It returns the body so
    // grants can be reused.
    auto send = [&](const std::string& raw) {
      replies.push_back(http_exchange(port, raw));
      return http_body(replies.back());
    };
    const std::string first = send(acquisition("T1"));
    const std::string second = send(acquisition("T2"));
    send(acquisition("T3"));  // pool full
    platform.clock.advance(30);
    send(request("PUT", "/tarn/2/" + first));
    send(request("PUT", "/tarn/2/unknown"));
    send(request("DELETE", "/tarn/2/" + first));
    send(request("DELETE", "/tarn/2/" + first));
    send(acquisition("T2"));  // replaces the lease of T2
    send(request("PUT", "/tarn/2/" + second));
    send(request("GET", "/tarn/ping"));
    // The unanswered request still adds an empty string, giving eleven replies.
    send(request("GET", "/tarn/2/x"));  // unsupported: no reply
    return replies;
  };
  RecordingLog writable_log, unwritable_log;
  const std::vector<std::string> writable = replies_with(true, writable_log);
  const std::vector<std::string> unwritable = replies_with(false, unwritable_log);
  EXPECT_EQ(unwritable, writable);
  ASSERT_EQ(writable.size(), 11u);
  // Reply 6 is the second release of the first grant, which names no lease any more.
  EXPECT_EQ(http_body(writable[6]), "NO TOKEN");

  std::size_t usage_errors = 0;
  for (const std::string& message : unwritable_log.messages) {
    usage_errors += message.find("The usage log cannot be written") != std::string::npos;
  }
  // The unwritable run reports the failure exactly once, though many events failed to be written.
  EXPECT_EQ(usage_errors, 1u);
  for (const std::string& message : writable_log.messages) {
    EXPECT_EQ(message.find("usage log"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace tarn
