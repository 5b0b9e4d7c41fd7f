// The usage log's entries: the UTC time text, the monthly file names, and
// one entry of every kind with its keys in the documented order.
#include <string>

#include <gtest/gtest.h>

#include "pool/token_record.h"
#include "usage/usage_entry.h"
#include "usage/usage_files.h"
#include "usage/utc_time.h"

namespace tarn {
namespace {

// Each instant maps to its RFC 3339 text and to the file of the same month. 1798761599 and
// 1798761600 are one second apart and fall in different files; -1 falls back into the month before
// zero.
TEST(UsageEntryTest, UtcTimesAndMonthlyFileNames) {
  struct Case {
    int64_t t;
    const char* text;
    const char* file;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z", "usage-1970-01.log"},
      {951782400, "2000-02-29T00:00:00Z", "usage-2000-02.log"},       // leap day of a century
      {1798761599, "2026-12-31T23:59:59Z", "usage-2026-12.log"},      // last second of a month
      {1798761600, "2027-01-01T00:00:00Z", "usage-2027-01.log"},      // and the next one
      {2147483648, "2038-01-19T03:14:08Z", "usage-2038-01.log"},      // past 32-bit time
      {-1, "1969-12-31T23:59:59Z", "usage-1969-12.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(tarn::rfc3339_utc(c.t), c.text);
    EXPECT_EQ(tarn::usage_file_name(c.t), c.file);
  }
}

// Only the texts the entries show vary; the other constructor arguments are the same for every
// record.
tarn::TokenRecord record(const char* id, const char* login, const char* ip, const char* computer,
                   const char* version) {
  return tarn::TokenRecord(4, 0, id, 2, login, ip, 1700000000, 1700007200, computer, version);
}

TEST(UsageEntryTest, EveryEventKindWithItsFieldsInOrder) {
  using Kind = tarn::LeaseEventKind;
  // The lease fields in the order the entry writes them; renew_refused carries only the token and
  // the in-use count.
  const std::string lease =
      R"("token":"PC-7","login":"ann","computer":"pc7","ip":"10.0.0.7","version":"2.1","in_use":3)";
  struct Case {
    Kind kind;
    const char* expected;  // after "seq", "time"
  };
  const Case cases[] = {
      {Kind::kGranted, "\"event\":\"grant\",{lease}"},
      {Kind::kRefusedPoolFull, "\"event\":\"deny\",{lease},\"reason\":\"pool_full\""},
      {Kind::kRefusedWrongVersion, "\"event\":\"deny\",{lease},\"reason\":\"wrong_version\""},
      {Kind::kRenewed, "\"event\":\"renew\",{lease}"},
      {Kind::kRenewalRefused, "\"event\":\"renew_refused\",\"token\":\"PC-7\",\"in_use\":3"},
      {Kind::kReplaced,
       "\"event\":\"replace\",{lease},\"by\":{\"login\":\"bob\",\"computer\":\"pc8\","
       "\"ip\":\"10.0.0.8\",\"version\":\"2.2\"}"},
      {Kind::kExpired, "\"event\":\"expire\",{lease}"},
      {Kind::kReleased, "\"event\":\"release\",{lease},\"from_ip\":\"10.0.0.66\""},
      {Kind::kForceReleased,
       "\"event\":\"force_release\",{lease},\"admin\":\"root\",\"from_ip\":\"10.0.0.66\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    tarn::LeaseEvent event;
    event.kind = c.kind;
    event.record = record("PC-7", "ann", "10.0.0.7", "pc7", "2.1");
    event.replacement = record("PC-7", "bob", "10.0.0.8", "pc8", "2.2");
    event.time = 1798761599;
    event.in_use = 3;
    // Only a forced release names an admin, and only its expected text has the "admin" key.
    event.actor = c.kind == Kind::kForceReleased ? "root" : "";
    event.requester_ip = "10.0.0.66";  // written for the releases only
    std::string expected = c.expected;
    const std::size_t at = expected.find("{lease}");
    // 7 is the length of "{lease}", so the placeholder is replaced by the whole lease text.
    if (at != std::string::npos) expected.replace(at, 7, lease);
    // The text ends without a closing brace or MAC; a sealed line adds those after it.
    EXPECT_EQ(tarn::lease_entry_text(12, event),
              "{\"seq\":12,\"time\":\"2026-12-31T23:59:59Z\"," + expected);
  }
}

TEST(UsageEntryTest, ServerEntriesCarryTheTermsAndTextsFromClientsStayOneLine) {
  tarn::PoolTerms terms;
  terms.token_count = 5;
  terms.maintenance_until = 1924905600;
  terms.required_app_version = "2.1";
  terms.definition_text = "Office \"A\"";
  // The second argument gives the time, so 0 appears as the first second of 1970. The capacity is
  // token_count, and the quotes in the definition come out escaped.
  EXPECT_EQ(tarn::server_entry_text(1, 0, "start", terms, 2),
            R"({"seq":1,"time":"1970-01-01T00:00:00Z","event":"start","in_use":2,"capacity":5,)"
            R"("maintenance":"2030-12-31T00:00:00Z","required_version":"2.1",)"
            R"("definition":"Office \"A\"")");

  // A login with a line break, a quote and a byte that is not UTF-8.
  tarn::LeaseEvent event;
  event.record = record("X", "a\nb\"c\xff", "1.2.3.4", "", "");
  const std::string text = tarn::lease_entry_text(2, event);
  // The line break is escaped, so one entry can never span two log lines.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  // The quote is escaped and the invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_NE(text.find(R"("login":"a\nb\"c)" "\xEF\xBF\xBD" R"(")"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarn
