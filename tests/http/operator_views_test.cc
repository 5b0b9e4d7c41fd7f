// The operator's views over real HTTP: the JSON status read back with
// nlohmann-json and matched to the pool, the metrics counted from a usage
// log plus the requests sent, checked by promtool, and the status page's
// charset.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "fakes/serving_test.h"
#include "fakes/usage_log_fixture.h"
#include "host/loopback_port.h"
#include "pool/policy_text.h"
#include "usage/utc_time.h"

namespace tarn {
namespace {

// Builds a raw GET with no body. The final "\r\n" ends the head.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: t\r\n\r\n"; }

std::string post(const std::string& path, const std::string& form) {
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

// Keeps everything up to the CRLF that ends the last header field. A search for "\r\nName:
// value\r\n" then also matches the final field.
std::string header_block(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

// Serves a three-token pool with no required version and the definition "Office pool". The usage
// log fixture is bound to the same platform.
class OperatorViewsTest : public ServingTest {
 protected:
  void SetUp() override {
    set_terms(3, "");
    start();
  }

  // Terms can be replaced while serving. Maintenance always ends 30 days after the fake clock's
  // time of the call.
  void set_terms(int32_t count, const std::string& version) {
    tarn::PoolTerms terms;
    terms.token_count = count;
    terms.maintenance_until = platform_.now() + 86400 * 30;
    terms.required_app_version = version;
    terms.definition_text = "Office pool";
    ASSERT_TRUE(server_.core.pool().install_terms(terms).is_ok());
  }

  // The body of a GET, after checking status line and content type.
  std::string view(const std::string& path, const std::string& type, int port = 0) {
    const std::string reply = http_exchange(port ? port : port_, get(path));
    EXPECT_EQ(reply.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(header_block(reply).find("\r\nContent-Type: " + type + "\r\n"), std::string::npos)
        << header_block(reply);
    return http_body(reply);
  }

  // The form is not URL-encoded here, so logins reach the server as raw bytes. "zoë" goes as
  // UTF-8, and "%26" is decoded by the server.
  std::string acquire(const std::string& id, const std::string& login = "ann",
                      const std::string& version = "5.0") {
    return http_body(http_exchange(
        port_, post("/tarn/2", "token=" + id + "&login=" + login + "&computer=pc-" + id +
                                   "&version=" + version)));
  }

  std::string renew(const std::string& grant) {
    return http_body(http_exchange(port_, "PUT /tarn/2/" + grant + " HTTP/1.1\r\nHost: t\r\n\r\n"));
  }

  // Checks the document against the pool as it is now.
  void expect_json_matches_pool(int port = 0) {
    const std::string body = view("/api/v1/status", "application/json; charset=utf-8", port);
    // With a null callback and exceptions off, nlohmann::json returns a discarded value on bad
    // input instead of throwing.
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << body;
    tarn::PoolSnapshot pool;
    ASSERT_TRUE(server_.core.pool().snapshot(&pool, false).is_ok());
    EXPECT_EQ(doc["pool"]["capacity"], pool.terms.token_count);
    EXPECT_EQ(doc["pool"]["in_use"], pool.in_use());
    EXPECT_EQ(doc["pool"]["remaining"], pool.remaining());
    EXPECT_EQ(doc["pool"]["maintenance_until_epoch"], pool.terms.maintenance_until);
    EXPECT_EQ(doc["pool"]["maintenance_until"], tarn::rfc3339_utc(pool.terms.maintenance_until));
    EXPECT_EQ(doc["pool"]["required_version"], pool.terms.required_app_version);
    EXPECT_EQ(doc["pool"]["definition"], "Office pool");
    EXPECT_EQ(doc["generated_at_epoch"], platform_.now());
    ASSERT_EQ(doc["leases"].size(), pool.leases.size());
    for (std::size_t i = 0; i < pool.leases.size(); ++i) {
      SCOPED_TRACE(i);
      const nlohmann::json& lease = doc["leases"][i];
      const TokenRecord& record = pool.leases[i];
      EXPECT_EQ(lease["token"], record.token_id);
      EXPECT_EQ(lease["login"], record.login);
      EXPECT_EQ(lease["computer"], record.computer);
      EXPECT_EQ(lease["ip"], "127.0.0.1");
      EXPECT_EQ(lease["version"], record.app_version);
      EXPECT_EQ(lease["granted_at_epoch"], record.start_time);
      EXPECT_EQ(lease["expires_at_epoch"], record.expire_time);
      EXPECT_EQ(lease["expires_at"], tarn::rfc3339_utc(record.expire_time));
    }
  }

  // Subclass constructors append earlier runs' lines through this member. A constructor runs
  // before SetUp starts the server, so the server finds those lines already in place.
  UsageLogFixture usage_log_{platform_};
};

TEST_F(OperatorViewsTest, JsonFollowsGrantsRenewalReleaseExpiryAndRestart) {
  expect_json_matches_pool();
  const std::string a = acquire("A", "zoë");
  platform_.clock.advance(10);
  const std::string b = acquire("B", "bob");
  acquire("C", "carl");
  {
    SCOPED_TRACE("three grants");
    expect_json_matches_pool();
  }
  platform_.clock.advance(60);
  ASSERT_EQ(renew(a), "OK");
  // B is released through the pool directly, with the asking address, not over HTTP.
  ASSERT_EQ(server_.core.pool().release_lease(b, "127.0.0.1").outcome, tarn::LeaseOutcome::kReleased);
  {
    SCOPED_TRACE("renewed and released");
    expect_json_matches_pool();
    const nlohmann::json doc = nlohmann::json::parse(http_body(http_exchange(port_, get("/api/v1/status"))));
    EXPECT_EQ(doc["leases"][0]["login"], "zoë");
  }
  platform_.clock.advance(901);  // A's renewal has run out; C's two hours have not
  {
    SCOPED_TRACE("expired");
    expect_json_matches_pool();
    tarn::PoolSnapshot pool;
    ASSERT_TRUE(server_.core.pool().snapshot(&pool, false).is_ok());
    EXPECT_EQ(pool.in_use(), 1u);
  }
  // The restarted server shares the fake platform and log with the stopped one. Its JSON is
  // checked against the snapshot of server_'s pool, so the state it reads back must agree with it.
  server_.core.stop();
  platform_.clock.advance(5);
  TestServer restarted(platform_, log_);
  const int port = restarted.serve_on_loopback(log_);
  ASSERT_NE(port, 0);
  {
    SCOPED_TRACE("restarted");
    expect_json_matches_pool(port);
    const nlohmann::json doc =
        nlohmann::json::parse(view("/api/v1/status", "application/json; charset=utf-8", port));
    // Its start time is the fake now, five seconds after the first server stopped.
    EXPECT_EQ(doc["server"]["started_at_epoch"], platform_.now());
    EXPECT_EQ(doc["server"]["port"], restarted.local.port());  // 0 asks the system for a port
    EXPECT_EQ(doc["server"]["address"], "127.0.0.1");
    EXPECT_EQ(doc["server"]["version"], "1.0.0");
  }
}

// The value of one sample line ("name{labels} value") or -1.
long long sample(const std::string& text, const std::string& series) {
  // The search includes the newline before the name and the space after it. A name that is a
  // prefix of another series cannot match, and neither can the text's first line. Example: in
  // "\ntarn_tokens_capacity 3\n", at+size+2 points at '3', and stoll stops at the newline.
  const std::size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::stoll(text.substr(at + series.size() + 2));
}

// The usage log of an earlier run, three days back, is filed under the first seven characters of
// its RFC 3339 time: the year and month.
class MetricsTest : public OperatorViewsTest {
 protected:
  MetricsTest() {
    // What earlier runs left in the usage log.
    const int64_t t = platform_.now() - 3 * 86400;
    usage_log_.append(tarn::rfc3339_utc(t).substr(0, 7),
                    UsageLogFixture::line("start", t, 0) + UsageLogFixture::line("grant", t + 1, 1) +
                        UsageLogFixture::line("grant", t + 2, 2) +
                        UsageLogFixture::line("deny", t + 3, 2, ",\"reason\":\"pool_full\"") +
                        UsageLogFixture::line("renew", t + 4, 2) +
                        UsageLogFixture::line("release", t + 5, 1) +
                        UsageLogFixture::line("force_release", t + 6, 0, ",\"admin\":\"root\"") +
                        UsageLogFixture::line("stop", t + 7, 0));
  }
};

// Trace with the log's counts first: grants are 2 from the log plus T1, T2, T3 and T1's
// replacement. pool_full denials are 1 plus T4. Releases are 1 release and 1 force_release from
// the log, plus this run's replacement of T1. After three hours, all 3 live leases expire.
// Requests of kind acquire number six: T1, T2, T3, T4, T1 and T9.
TEST_F(MetricsTest, CountersAreTheLogPlusTheRequestsSent) {
  const std::string first = acquire("T1");
  acquire("T2");
  acquire("T3");
  EXPECT_EQ(acquire("T4"), "NO TOKEN");       // pool full
  platform_.clock.advance(5);
  acquire("T1");                              // replaces T1's lease
  EXPECT_EQ(renew(first), "NO TOKEN");        // the replaced grant
  http_exchange(port_, get("/tarn/ping"));
  set_terms(3, "6.0");
  EXPECT_EQ(acquire("T9", "ann", "5.0"), "WRONG VERSION");
  platform_.clock.advance(3 * 3600);          // every lease runs out
  http_exchange(port_, get("/"));
  http_exchange(port_, get("/dashboard"));

  const std::string text = view("/metrics", "text/plain; version=0.0.4");
  struct Case {
    const char* series;
    long long value;
  };
  const Case cases[] = {
      {"tarn_tokens_capacity", 3},
      {"tarn_tokens_in_use", 0},
      {"tarn_lease_grants_total", 2 + 4},
      {"tarn_lease_denials_total{reason=\"pool_full\"}", 1 + 1},
      {"tarn_lease_denials_total{reason=\"wrong_version\"}", 1},
      {"tarn_lease_renewals_total", 1},
      {"tarn_lease_renewals_refused_total", 1},
      {"tarn_lease_releases_total{kind=\"release\"}", 1},
      {"tarn_lease_releases_total{kind=\"force_release\"}", 1},
      {"tarn_lease_releases_total{kind=\"replace\"}", 1},
      {"tarn_lease_expiries_total", 3},
      {"tarn_lease_counters_since_timestamp_seconds", platform_.now() - 3 * 3600 - 5 - 3 * 86400 + 1},
      {"tarn_maintenance_remaining_seconds", 86400 * 30 - 3 * 3600},
      {"tarn_uptime_seconds", 3 * 3600 + 5},
      {"tarn_build_info{version=\"1.0.0\"}", 1},
      {"tarn_http_requests_total{kind=\"acquire\"}", 6},
      {"tarn_http_requests_total{kind=\"renew\"}", 1},
      {"tarn_http_requests_total{kind=\"probe\"}", 1},
      {"tarn_http_requests_total{kind=\"status_page\"}", 1},
      {"tarn_http_requests_total{kind=\"dashboard\"}", 1},
      {"tarn_http_requests_total{kind=\"metrics\"}", 1},  // this scrape
      {"tarn_http_requests_total{kind=\"status_json\"}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.series);
    EXPECT_EQ(sample(text, c.series), c.value) << text;
  }
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(MetricsTest, PromtoolAcceptsTheText) {
  acquire("T1");
  acquire("T2");
  acquire("T2");  // a replacement
  acquire("T3");
  acquire("T4");  // refused: every series has a sample
  const std::string text = view("/metrics", "text/plain; version=0.0.4");
  // The metrics are written to a temporary file and fed to promtool, with its stderr merged into
  // the output. pclose yields the exit status, which is 0 when promtool accepts the text.
  const testing_process::TempDir dir;
  const std::string file = (dir.path() / "metrics.txt").string();
  std::ofstream(file, std::ios::binary) << text;
  FILE* pipe = ::popen(("promtool check metrics < " + file + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << "promtool (scripts/setup.sh installs it): " << output << "\n" << text;
}

TEST_F(OperatorViewsTest, JsonReplacesBytesThatAreNotUtf8) {
  // Each of the two bytes that are not valid UTF-8 becomes U+FFFD, encoded as EF BF BD. That gives
  // two replacement characters after "bad".
  acquire("C", std::string("bad\xff\xfe", 5));
  const nlohmann::json doc = nlohmann::json::parse(
      view("/api/v1/status", "application/json; charset=utf-8"), nullptr, false);
  ASSERT_FALSE(doc.is_discarded());
  EXPECT_EQ(doc["leases"][0]["login"], "bad\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(OperatorViewsTest, StatusPageSaysItsCharsetAndProtocolRepliesDoNot) {
  acquire("Z", "zoë");
  const std::string reply = http_exchange(port_, get("/"));
  EXPECT_NE(header_block(reply).find("\r\nContent-Type: text/html; charset=utf-8\r\n"),
            std::string::npos) << header_block(reply);
  EXPECT_NE(http_body(reply).find("<td>zoë</td>"), std::string::npos);
  const std::string probe = http_exchange(port_, get("/tarn/ping"));
  EXPECT_NE(probe.find("\r\nContent-Type: text/html\r\n"), std::string::npos) << probe;
  EXPECT_EQ(probe.find("charset"), std::string::npos);
}

TEST_F(OperatorViewsTest, DashboardEscapesClientTextsAndNeedsNothingElse) {
  acquire("S", "<script>alert(1)</script>");
  // The server decodes "%26" to "&". The page must then escape the quote, the apostrophe and the
  // ampersand.
  acquire("Q", "a\"b'c%26d");
  const std::string page = view("/dashboard", "text/html; charset=utf-8");
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>a&quot;b&#39;c&amp;d</td>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  // No resource from elsewhere: the only URL is the SVG namespace.
  std::size_t at = 0;
  while ((at = page.find("://", at)) != std::string::npos) {
    EXPECT_EQ(page.compare(at - 4, 26, "http://www.w3.org/2000/svg"), 0) << page.substr(at - 8, 40);
    ++at;
  }
  EXPECT_EQ(page.find("src="), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"60\">"), std::string::npos);
}

// The policy in force, with what each reservation and limit uses now, in the
// JSON status and on the dashboard; without one, the dashboard has no card.
TEST_F(OperatorViewsTest, PolicyRulesShowWhatTheyUse) {
  EXPECT_EQ(view("/dashboard", "text/html; charset=utf-8").find("<h2>Policy"), std::string::npos);
  auto policy = std::make_shared<Policy>();
  std::string error;
  ASSERT_TRUE(parse_policy("p",
                           "group staff = login ann bob\n"
                           "max 2 per login  # each\n"
                           "reserve 1 for login carl\n"
                           "max 3 for group staff\n"
                           "deny login <x>\n",
                           policy.get(), &error))
      << error;
  server_.core.pool().set_policy(policy);
  set_terms(5, "");
  // "ANN" and "ann" both count for the login ann, giving the per-login rule 2 of 2 held by ann.
  // With bob's lease, group staff holds 3 of 3.
  acquire("A1", "ANN");
  acquire("A2", "ann");
  acquire("B1", "bob");

  const nlohmann::json doc =
      nlohmann::json::parse(view("/api/v1/status", "application/json; charset=utf-8"));
  EXPECT_EQ(doc["policy"]["in_force"], true);
  const nlohmann::json& rules = doc["policy"]["rules"];
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0], nlohmann::json::parse(R"({"line":2,"text":"max 2 per login","kind":"max_per",
      "per":"login","tokens":2,"in_use":2,"most_held_by":"ann"})"));
  EXPECT_EQ(rules[1]["kind"], "reserve");
  EXPECT_EQ(rules[1]["in_use"], 0);
  EXPECT_EQ(rules[2]["kind"], "max_for");
  EXPECT_EQ(rules[2]["in_use"], 3);
  // A deny rule reports no in_use value, and its dashboard cell stays empty.
  EXPECT_EQ(rules[3], nlohmann::json::parse(R"({"line":5,"text":"deny login <x>","kind":"deny"})"));

  const std::string page = view("/dashboard", "text/html; charset=utf-8");
  EXPECT_NE(page.find("<h2>Policy (4 rules)</h2>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>2</td><td>max 2 per login</td><td class=\"bad\">at most 2 of 2 "
                      "(ann)</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>3</td><td>reserve 1 for login carl</td><td>0 of 1 reserved in "
                      "use</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>4</td><td>max 3 for group staff</td><td class=\"bad\">3 of 3 in "
                      "use</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>5</td><td>deny login &lt;x&gt;</td><td></td></tr>"),
            std::string::npos);
}

// Who used the tokens: the usage log that earlier runs left (with a damaged
// line) and the requests of this run, per login and per group of the policy,
// in GET /api/v1/usage and on the dashboard; public as the dashboard is.
class UsageTableTest : public OperatorViewsTest {
 protected:
  UsageTableTest() {
    // A grant to zoe 40 days back falls outside the 30-day window. The second month holds ann's
    // grant, a truncated line, bob's pool_full denial, and ann's release an hour later.
    const int64_t old = platform_.now() - 40 * 86400;
    usage_log_.append(tarn::rfc3339_utc(old).substr(0, 7),
                      UsageLogFixture::line("grant", old, 1, "", "zoe"));
    const int64_t t = platform_.now() - 2 * 86400;
    usage_log_.append(tarn::rfc3339_utc(t).substr(0, 7),
                      UsageLogFixture::line("start", t - 10, 0) +
                          UsageLogFixture::line("grant", t, 1, "", "ann") +
                          "{\"seq\":99,\"time\":\"2026-\n" +
                          UsageLogFixture::line("deny", t + 60, 1, ",\"reason\":\"pool_full\"", "bob") +
                          UsageLogFixture::line("release", t + 3600, 0, "", "ann"));
  }
};

// Trace: ann held 3600 s (1.0 h), and carl held 1800 s (0.5 h) since this run's grant. staff sums
// to 5400 s (1.5 h). bob was refused in the log, and dora by the deny rule for outsiders.
TEST_F(UsageTableTest, JsonAndDashboardShowTheLogAndThisRunPerLoginAndGroup) {
  auto policy = std::make_shared<Policy>();
  std::string error;
  ASSERT_TRUE(parse_policy("p",
                           "group staff = login ann carl\n"
                           "group outsiders = login dora\n"
                           "deny group outsiders\n",
                           policy.get(), &error))
      << error;
  server_.core.pool().set_policy(policy);
  ASSERT_NE(acquire("C1", "carl"), "NO TOKEN");
  EXPECT_EQ(acquire("D1", "dora"), "NO TOKEN");
  platform_.clock.advance(1800);

  const nlohmann::json doc = nlohmann::json::parse(view("/api/v1/usage", "application/json; charset=utf-8"));
  EXPECT_EQ(doc["generated_at_epoch"], platform_.now());
  EXPECT_EQ(doc["window"]["days"], 30);
  EXPECT_EQ(doc["window"]["from_epoch"], platform_.now() - 30 * 86400);
  EXPECT_EQ(doc["window"]["to"], tarn::rfc3339_utc(platform_.now()));
  // The truncated line is counted as one unreadable line, and the log is then reported as not
  // complete.
  EXPECT_EQ(doc["usage_log"], nlohmann::json::parse(
                                  R"({"complete":false,"unreadable_lines":1,"error":""})"));
  EXPECT_EQ(doc["logins"], nlohmann::json::parse(R"([
      {"login":"ann","token_hours":1.0,"held_seconds":3600,"peak":1,"refused":0},
      {"login":"carl","token_hours":0.5,"held_seconds":1800,"peak":1,"refused":0},
      {"login":"bob","token_hours":0.0,"held_seconds":0,"peak":0,"refused":1},
      {"login":"dora","token_hours":0.0,"held_seconds":0,"peak":0,"refused":1}])"));
  EXPECT_EQ(doc["groups"], nlohmann::json::parse(R"([
      {"group":"staff","line":1,"token_hours":1.5,"held_seconds":5400,"peak":1,"refused":0},
      {"group":"outsiders","line":2,"token_hours":0.0,"held_seconds":0,"peak":0,"refused":1}])"));

  const std::string page = view("/dashboard", "text/html; charset=utf-8");
  EXPECT_NE(page.find("<h2>Who used the tokens, last 30 days</h2><p class=\"bad\">1 line of the "
                      "usage log could not be read"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>carl</td><td>0.5</td><td>1</td><td>0</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>dora</td><td>0.0</td><td>0</td><td class=\"bad\">1</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td>staff</td><td>1.5</td><td>1</td><td>0</td></tr>"),
            std::string::npos);
  EXPECT_EQ(page.find("<td>zoe</td>"), std::string::npos);
}

// A server whose log holds nothing and that granted nothing shows no table.
TEST_F(OperatorViewsTest, UsageTableWithNothingToShow) {
  // With an empty log and no grants, the dashboard has no usage card. The JSON lists are empty,
  // and the log reads as complete.
  EXPECT_EQ(view("/dashboard", "text/html; charset=utf-8").find("Who used"), std::string::npos);
  const nlohmann::json doc = nlohmann::json::parse(view("/api/v1/usage", "application/json; charset=utf-8"));
  EXPECT_EQ(doc["logins"], nlohmann::json::array());
  EXPECT_EQ(doc["groups"], nlohmann::json::array());
  EXPECT_EQ(doc["usage_log"]["complete"], true);
}

}  // namespace
}  // namespace tarn
