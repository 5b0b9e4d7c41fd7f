#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "http/dispatch.h"
#include "http/request_limits.h"

namespace tarn {
namespace {

dlib::incoming_things request(const std::string& method, const std::string& path) {
  // The first address given here is the one classify_request later reports as the requester's ip.
  dlib::incoming_things incoming("10.1.2.3", "127.0.0.1", 50000, 80);
  incoming.request_type = method;
  incoming.path = path;
  return incoming;
}

TEST(ClassifyTest, PathsVersionsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    RequestKind kind;
    const char* path_tail;
  };
  // A null path_tail marks a path that ends before any text, which throws. Up to three digits
  // after "/tarn/", ended by "/" or "&", are read as the version. "/tarn/002&abc" reads as 2 with
  // tail "abc". A version that is missing or 0 reads as 1, and the tail then starts right after
  // "/tarn/". Versions above 2 classify as Unsupported, with the whole path as the tail. Methods
  // and paths are matched case-sensitively: "put" is Unsupported and "/TARN/x" is Ignored.
  const Case cases[] = {
      // the status page and the probe, for any method, but not with a query string
      {"GET", "/", RequestKind::StatusPage, ""},
      {"DELETE", "", RequestKind::StatusPage, ""},
      {"GET", "/?x=1", RequestKind::Ignored, ""},
      {"POST", "/tarn/ping", RequestKind::Probe, ""},
      {"GET", "/tarn/ping?x=1", RequestKind::Unsupported, "/tarn/ping?x=1"},
      // the operator's views: GET on the exact path only
      {"GET", "/api/v1/status", RequestKind::StatusJson, ""},
      {"GET", "/metrics", RequestKind::Metrics, ""},
      {"GET", "/dashboard", RequestKind::Dashboard, ""},
      {"POST", "/metrics", RequestKind::Ignored, ""},
      {"PUT", "/dashboard", RequestKind::Ignored, ""},
      {"GET", "/metrics?x=1", RequestKind::Ignored, ""},
      {"GET", "/dashboard/", RequestKind::Ignored, ""},
      {"GET", "/api/v1/status/", RequestKind::Ignored, ""},
      {"GET", "/tarn/metrics", RequestKind::Unsupported, "/tarn/metrics"},
      // other paths
      {"GET", "/favicon.ico", RequestKind::Ignored, ""},
      {"PUT", "/tar", RequestKind::Ignored, ""},
      {"PUT", "/TARN/x", RequestKind::Ignored, ""},
      // version digits: renewal text start shows the version read
      {"PUT", "/tarn/abc", RequestKind::Renew, "abc"},           // no digits: 1
      {"PUT", "/tarn/0/abc", RequestKind::Renew, "0/abc"},       // 0: 1
      {"PUT", "/tarn/2/abc", RequestKind::Renew, "abc"},         // 2
      {"PUT", "/tarn/002&abc", RequestKind::Renew, "abc"},       // leading zeros: 2
      {"PUT", "/tarn/2", RequestKind::Renew, nullptr},           // ends before the text
      {"PUT", "/tarn/2/", RequestKind::Renew, ""},               // empty renewal text
      {"PUT", "/tarn/100/abc", RequestKind::Unsupported, "/tarn/100/abc"},
      {"PUT", "/tarn/3", RequestKind::Unsupported, "/tarn/3"},
      {"PUT", "/tarn/1234/abc", RequestKind::Renew, "1234/abc"},  // a fourth digit: 1
      {"PUT", "/tarn/2x/abc", RequestKind::Renew, "2x/abc"},      // not ended by / or &: 1
      {"PUT", "/tarn", RequestKind::Renew, nullptr},              // ends right after the prefix
      {"PUT", "/tarn/", RequestKind::Renew, ""},
      // other methods on the token service
      {"GET", "/tarn/2/abc", RequestKind::Unsupported, "/tarn/2/abc"},
      {"PATCH", "/tarn/2/abc", RequestKind::Unsupported, "/tarn/2/abc"},
      // release: the grant text is read from the path as a renewal text is
      {"DELETE", "/tarn/2/abc", RequestKind::Release, "abc"},
      {"DELETE", "/tarn/abc", RequestKind::Release, "abc"},
      {"DELETE", "/tarn", RequestKind::Release, nullptr},
      {"DELETE", "/tarn/3/abc", RequestKind::Unsupported, "/tarn/3/abc"},
      // administrator requests only on their own path and method
      {"GET", "/admin/release", RequestKind::Ignored, ""},
      {"POST", "/admin/leases", RequestKind::Ignored, ""},
      {"GET", "/admin/leases?x", RequestKind::Ignored, ""},
      {"GET", "/admin", RequestKind::Ignored, ""},
      {"put", "/tarn/abc", RequestKind::Unsupported, "/tarn/abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const dlib::incoming_things incoming = request(c.method, c.path);
    if (c.path_tail == nullptr) {
      EXPECT_THROW(classify_request(incoming), std::out_of_range);
      continue;
    }
    const ClientRequest classified = classify_request(incoming);
    EXPECT_EQ(classified.kind, c.kind);
    // Unsupported keeps the whole path as its tail. The status page, probe, views and Ignored
    // kinds keep an empty tail.
    EXPECT_EQ(classified.path_tail, c.path_tail);
    // A release names who asked; the other path requests carry no address.
    EXPECT_EQ(classified.ip, c.kind == RequestKind::Release ? "10.1.2.3" : "");
    // No case sets queries, so every kind reads an empty token id.
    EXPECT_EQ(classified.token_id, "");
  }
}

TEST(ClassifyTest, AcquisitionFieldsByVersion) {
  struct Case {
    const char* path;
    int version;
  };
  // The same four form fields are sent on each path. Only the version read from the path decides
  // which fields land where.
  const Case cases[] = {
      {"/tarn", 1},
      {"/tarn/1", 1},
      {"/tarn/2?token=x", 1},  // the query string keeps "2" from ending at "/" or "&"
      {"/tarn/2/?token=x", 2},
      {"/tarn/2", 2},
      {"/tarn/02&token=x", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dlib::incoming_things incoming = request("POST", c.path);
    incoming.queries["token"] = "T-1";
    incoming.queries["login"] = "alice";
    incoming.queries["computer"] = "PC7";
    incoming.queries["version"] = "5.1";
    const ClientRequest classified = classify_request(incoming);
    ASSERT_EQ(classified.kind, RequestKind::Acquire);
    EXPECT_EQ(classified.ip, "10.1.2.3");
    EXPECT_EQ(classified.login, "alice");
    // Version 1 takes the token id from the computer field and reads neither computer nor app
    // version.
    if (c.version == 1) {
      EXPECT_EQ(classified.token_id, "PC7");  // version 1 carries the id in the computer field
      EXPECT_EQ(classified.computer, "");
      EXPECT_EQ(classified.app_version, "");
    } else {
      EXPECT_EQ(classified.token_id, "T-1");
      EXPECT_EQ(classified.computer, "PC7");
      EXPECT_EQ(classified.app_version, "5.1");
    }
  }
}

TEST(ClassifyTest, AdministratorRequestsCarryAddressKeyAndForm) {
  dlib::incoming_things release = request("POST", "/admin/release");
  release.headers["authorization"] = "Bearer abc";  // field names in any case
  release.queries["token"] = "PC-7";
  release.queries["as"] = "ann";
  ClientRequest classified = classify_request(release);
  EXPECT_EQ(classified.kind, RequestKind::AdminRelease);
  EXPECT_EQ(classified.ip, "10.1.2.3");
  EXPECT_EQ(classified.authorization, "Bearer abc");
  EXPECT_EQ(classified.token_id, "PC-7");
  EXPECT_EQ(classified.actor, "ann");

  // With no Authorization header, authorization reads as empty. An administrator request still
  // records the requester's address.
  classified = classify_request(request("GET", "/admin/leases"));
  EXPECT_EQ(classified.kind, RequestKind::AdminLeases);
  EXPECT_EQ(classified.ip, "10.1.2.3");
  EXPECT_EQ(classified.authorization, "");
}

TEST(ClassifyTest, MissingFieldsReadAsEmpty) {
  // Absent form fields do not make an acquisition Ignored; they read as empty strings.
  const ClientRequest classified = classify_request(request("POST", "/tarn/2"));
  EXPECT_EQ(classified.kind, RequestKind::Acquire);
  EXPECT_EQ(classified.token_id, "");
  EXPECT_EQ(classified.login, "");
}

// A field exactly kMaxProtocolFieldBytes long is accepted. One byte more makes the whole request
// Ignored. The version 1 path is checked too, where the computer field carries the id.
TEST(ClassifyTest, OverlongFieldMakesTheRequestIgnored) {
  const std::string at_limit(kMaxProtocolFieldBytes, 'x');
  const std::string over_limit(kMaxProtocolFieldBytes + 1, 'x');
  const struct {
    const char* path;
    const char* field;
  } cases[] = {
      {"/tarn/2", "token"}, {"/tarn/2", "login"},    {"/tarn/2", "computer"},
      {"/tarn/2", "version"}, {"/tarn", "computer"}, {"/tarn", "login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.field);
    dlib::incoming_things incoming = request("POST", c.path);
    incoming.queries["token"] = "T1";
    incoming.queries["computer"] = "PC1";
    // The other fields keep short values, so only the field under test can cross the limit.
    incoming.queries[c.field] = at_limit;
    EXPECT_EQ(classify_request(incoming).kind, RequestKind::Acquire);
    incoming.queries[c.field] = over_limit;
    EXPECT_EQ(classify_request(incoming).kind, RequestKind::Ignored);
  }
}

}  // namespace
}  // namespace tarn
