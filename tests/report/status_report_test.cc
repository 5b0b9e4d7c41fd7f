// The status page and the console report, with a fixed fake clock and local
// time read in UTC.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/test_server.h"
#include "report/status_report.h"

namespace tarn {
namespace {

// kNow falls after kStartedAt and before kMaintenance, so with the fixture's defaults the start
// time lies in the past and the maintenance date counts as good.
constexpr int64_t kNow = 1675173909;          // 01/31/23 14:05:09 UTC
constexpr int64_t kStartedAt = 1675065600;    // 01/30/23 08:00:00 UTC
constexpr int64_t kMaintenance = 1703980800;  // 12/31/23 00:00:00 UTC

// This is the markup that opens the page's footer paragraph; the tests search for it to measure
// what stands between the count line and the footer.
constexpr const char kFooterOpen[] = "<p><span style = \"font-size:10px; \">";

// A log that drops every message, used where a TestServer needs a log; the 0 is passed to the base
// as it stands.
class SilentLog : public tarn::Log {
 public:
  SilentLog() : tarn::Log(0) {}
  void log(const char*, const dlib::log_level&) override {}
};

// Sets the process's time zone for one test and puts the old one back.
class ScopedTimeZone {
 public:
  // setenv may invalidate the pointer getenv returned, so the old value is copied into old_ before
  // TZ changes; tzset then makes local time conversions use the new zone.
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Puts back the exact earlier state: a TZ that was unset is unset again rather than set to an
  // empty string, which is a different setting.
  ~ScopedTimeZone() {
    if (had_old_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Copying is deleted so that exactly one object restores a given earlier zone.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // This flag separates an unset TZ from one that was set to any value, including an empty one.
  bool had_old_ = false;
  std::string old_;
};

// The record's start is two hours before expire_time; for example, expire_time kNow + 900 gives
// start kNow - 6300. The other fixed arguments are passed as given.
tarn::TokenRecord make_record(const std::string& id, const std::string& computer,
                        const std::string& ip, const std::string& login,
                        const std::string& app_version, int64_t expire_time) {
  return tarn::TokenRecord(4, kMaintenance, id, 2, login, ip, expire_time - 7200, expire_time, computer,
                     app_version);
}

// Golden files hold the page byte for byte followed by one line feed, so that
// an editor that ends every file with a line feed leaves them intact.
std::string read_golden(const std::string& name) {
  // The path is built on TARN_SOURCE_DIR, so the file is found whatever the working directory is.
  // A file that cannot be opened yields an empty string, which the callers reject before they
  // compare.
  std::ifstream in(std::string(TARN_SOURCE_DIR) + "/tests/report/golden/" + name,
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The report of a pool of ten tokens on a server listening on every address,
// port 8080; each test changes what it is about.
class StatusReportTest : public ::testing::Test {
 protected:
  // The fake clock is fixed at kNow so every time text and every good or past colour comes out the
  // same on each run. The zone member is declared first, so UTC is already in force here.
  StatusReportTest() {
    platform.clock.set(kNow);
    server.started_at = kStartedAt;
    server.port = 8080;
    server.host_address = tarn::kAnyAddress;
    pool.terms.token_count = 10;
    pool.terms.maintenance_until = kMaintenance;
  }

  // Renders from the fixture's current server, pool and platform, so a test changes those fields
  // before it calls this.
  std::string page() { return status_page(server, pool, platform); }
  // The console report alone, as the console shows it.
  std::string console_report() {
    // Clearing first means the transcript holds only this report and none of the output from an
    // earlier call in the same test.
    platform.fake_console.clear();
    print_status(platform.fake_console, server, pool.terms, platform);
    return platform.fake_console.transcript();
  }

  // Members are built in declaration order and destroyed in reverse, so UTC holds for the whole
  // lifetime of the other members.
  ScopedTimeZone zone{"UTC"};
  tarn::FakePlatform platform;
  tarn::ServerInfo server;
  tarn::PoolSnapshot pool;
};

// This is the transcript expected for the fixture's defaults, with or without a held lease. No
// lease line appears, the any-address marker shows as localhost, and the braced title entry and
// the bracketed markers are part of the fake console's transcript.
constexpr const char kConsoleReport[] =
    "{title:TARND - TARN CLIENT SUITE\n}TARND - TARN CLIENT SUITE\n\n"
    "\nFloating Token Server\n"
    " Version: TARN v1.0.0\n"
    " Started at: 01/30/23 08:00:00\n"
    "\nManaged Software\n"
    " Name: TARN Client Suite\n"
    " Token type: Floating\n"
    " Token count: 10\n"
    " Maintenance until: [10]12/31/23 00:00:00\n[15]"
    " Status page: http://localhost:8080\n"
    "\n"
    "TARN token service\n";

TEST_F(StatusReportTest, PageWithoutTokensMatchesGoldenAndHasNoTable) {
  const std::string page = this->page();
  const std::string golden = read_golden("no_tokens.html");
  // An empty golden means the file was not read; stopping here keeps a missing file from showing
  // up as a page mismatch.
  ASSERT_FALSE(golden.empty());
  // The page carries no final line feed and the golden file adds one, so one is appended before
  // the comparison.
  EXPECT_EQ(page + "\n", golden);

  EXPECT_EQ(page.find("<table"), std::string::npos);
  // The formatter's text ends with the count line's "<br>"; one more "<br>"
  // stands before the footer paragraph.
  const std::string count_line = "0 token(s)  in use, remaining 10.<br>";
  const std::size_t count_end = page.find(count_line);
  const std::size_t footer = page.find(kFooterOpen);
  ASSERT_NE(count_end, std::string::npos);
  ASSERT_NE(footer, std::string::npos);
  // count_end is where the count line starts, and adding its size gives the first byte after it.
  // footer minus that position is the length of the gap, and the gap must be exactly one "<br>".
  EXPECT_EQ(page.substr(count_end + count_line.size(), footer - count_end - count_line.size()),
            "<br>");
}

TEST_F(StatusReportTest, PageWithTwoTokensListsThemInPoolOrder) {
  // Not in sorted order, so that a sorted table would show.
  pool.leases.push_back(make_record("lab", "LAB-PC", "10.0.0.7", "bob", "2.5.1", kNow + 900));
  // This lease expires at a fixed time later than the first one's kNow + 900, yet it is added
  // second. So only pool order puts it in the second row.
  pool.leases.push_back(
      make_record("A1B2C3D4", "WS-017", "192.168.1.31", "alice", "2.4", 1675180800));
  const std::string golden = read_golden("two_tokens.html");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(page() + "\n", golden);
}

TEST_F(StatusReportTest, MaintenanceDateIsGoodUpToItsOwnSecond) {
  struct Case {
    const char* name;
    int64_t maintenance_until;
    bool good;
  };
  // Good means the date is not before now, so a date equal to kNow still counts as good and only
  // kNow - 1 is past.
  const Case cases[] = {
      {"one second later", kNow + 1, true},
      {"the same second", kNow, true},
      {"one second earlier", kNow - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool.terms.maintenance_until = c.maintenance_until;
    // The expected date text comes from time_text itself, so the check follows its format instead
    // of a hand-typed date.
    const std::string when = time_text(platform, c.maintenance_until);
    const std::string colour = c.good ? "DarkGreen" : "Red";
    EXPECT_NE(page().find("Maintenance until: <font color=\"" + colour + "\">" + when +
                          "</font><br>"),
              std::string::npos);

    // The console puts [10] before a good date and [12] before a past one, and [15] always follows
    // the line.
    const std::string attribute = c.good ? "[10]" : "[12]";
    EXPECT_NE(console_report().find(" Maintenance until: " + attribute + when + "\n[15]"),
              std::string::npos);
  }
}

TEST_F(StatusReportTest, PageEscapesWhatClientsSent) {
  pool.leases.push_back(
      make_record("<b>", "\"><img src=x>", "10.0.0.9", "<script>", "1'2", kNow + 60));
  const std::string page = this->page();
  // Each of <, >, ", ' and & in client text becomes its entity. The expiry of kNow + 60 shows as
  // 14:06:09 in UTC.
  EXPECT_NE(page.find("<tr><td>&lt;b&gt;</td><td>&quot;&gt;&lt;img src=x&gt;</td>"
                      "<td>10.0.0.9</td><td>&lt;script&gt;</td><td>1&#39;2</td>"
                      "<td>01/31/23 14:06:09</td></tr>"),
            std::string::npos);
  // No raw tag taken from client input may appear anywhere on the page.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
}

TEST_F(StatusReportTest, TimesBefore1970ShowFailed) {
  // One second before the epoch already shows as Failed, as the TimeTextTest cases also require.
  server.started_at = -1;
  // A past maintenance date that cannot be formatted keeps the Red colour and shows Failed as its
  // text.
  pool.terms.maintenance_until = -86400;
  pool.leases.push_back(make_record("old", "PC", "10.0.0.1", "carol", "1.0", -5));
  const std::string page = this->page();
  EXPECT_NE(page.find("Started at: Failed<br>"), std::string::npos);
  EXPECT_NE(page.find("Maintenance until: <font color=\"Red\">Failed</font><br>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>1.0</td><td>Failed</td></tr>"), std::string::npos);
}

TEST_F(StatusReportTest, CountLineShowsRemainingWithItsSign) {
  struct Case {
    int32_t token_count;
    int records;
    const char* line;
  };
  // remaining is token_count minus the number of records and is printed with its sign; for
  // example, capacity 1 with 3 records gives 1 - 3 = -2.
  const Case cases[] = {
      {10, 0, "0 token(s)  in use, remaining 10."},
      {10, 3, "3 token(s)  in use, remaining 7."},
      {0, 0, "0 token(s)  in use, remaining 0."},
      // The capacity was lowered under the number of records held.
      {1, 3, "3 token(s)  in use, remaining -2."},
      {-5, 0, "0 token(s)  in use, remaining -5."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    pool.terms.token_count = c.token_count;
    // Leases are cleared so that each case starts from its own record count rather than the
    // previous case's.
    pool.leases.clear();
    for (int i = 0; i < c.records; ++i) {
      pool.leases.push_back(
          make_record("id" + std::to_string(i), "PC", "10.0.0.1", "dave", "1.0", kNow + 60));
    }
    const std::string page = this->page();
    EXPECT_NE(page.find("Token count: " + std::to_string(c.token_count) + "<br>"),
              std::string::npos);
    // The count line stands directly after a closing span and "<br/>" and ends with "<br>".
    EXPECT_NE(page.find("</span><br/>" + std::string(c.line) + "<br>"), std::string::npos);
  }
}

// The second text as the run modes give it to the serving core, which keeps
// it in lower case; the title shows it in upper case.
TEST_F(StatusReportTest, TitleAddsTheSecondTextOnlyWhenThereIsOne) {
  struct Case {
    const char* second_text;
    const char* title;
  };
  // An empty second text adds nothing to the title, not even a " - " separator.
  const Case cases[] = {
      {"", "TARND - TARN CLIENT SUITE\n"},
      {"Lab Two", "TARND - TARN CLIENT SUITE - LAB TWO\n"},
      // Only ASCII letters change case.
      {"lab-2 \xe9", "TARND - TARN CLIENT SUITE - LAB-2 \xe9\n"},
  };
  SilentLog log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second_text);
    // A server is built for each case with that second text, and its ServerInfo comes from the
    // core, so the title passes through the core's own handling of the text.
    const TestServer server(platform, log, c.second_text);
    const tarn::ServerInfo info = server.core.server_info();
    EXPECT_EQ(report_title(info), c.title);
    // The page's title element holds the same text, including its final line feed.
    EXPECT_NE(status_page(info, pool, platform).find(std::string("<title>") + c.title +
                                                     "</title>"),
              std::string::npos);
  }
}

TEST_F(StatusReportTest, ConsoleReportShowsBodyAddressAndFooterButNoTokens) {
  pool.leases.push_back(make_record("lab", "LAB-PC", "10.0.0.7", "bob", "2.5.1", kNow + 900));
  EXPECT_EQ(console_report(), kConsoleReport);
}

// The serving core prints the report of the terms it holds and of its own
// start time, port and address; the lease it holds does not show.
TEST_F(StatusReportTest, ServingCorePrintsTheReportOfItsPoolAndListening) {
  SilentLog log;
  // The clock is moved to kStartedAt only while the server is built and then set back. That way
  // the core's start time matches the fixture's and the report equals kConsoleReport.
  const int64_t now = platform.now();
  platform.clock.set(kStartedAt);  // the core notes its start time as it is made
  TestServer server(platform, log);
  platform.clock.set(now);
  tarn::PoolTerms terms;
  terms.token_count = 10;
  terms.maintenance_until = kMaintenance;
  // These terms match the fixture's, 10 tokens and kMaintenance, so the body lines agree with
  // kConsoleReport.
  ASSERT_TRUE(server.core.pool().install_terms(terms).is_ok());
  ASSERT_EQ(
      server.core.pool().acquire_lease({"lab", "bob", "10.0.0.7", "LAB-PC", "2.5.1"}).outcome,
      tarn::LeaseOutcome::kGranted);
  // The port and address are set after the server is built, and the report still shows them, so
  // they are read when the report is printed.
  server.local.set_port(8080);
  server.local.set_address(tarn::kAnyAddress);
  platform.fake_console.clear();
  server.core.print_status();
  EXPECT_EQ(platform.fake_console.transcript(), kConsoleReport);
}

TEST_F(StatusReportTest, ConsoleAddressNamesLocalhostOnlyForTheAnyAddressMarker) {
  struct Case {
    std::string host_address;
    int32_t port;
    const char* line;
  };
  const Case cases[] = {
      {tarn::kAnyAddress, 8080, " Status page: http://localhost:8080\n"},
      {"192.168.1.20", 777, " Status page: http://192.168.1.20:777\n"},
      {"Anywhere", 777, " Status page: http://Anywhere:777\n"},
      {std::string(tarn::kAnyAddress) + " ", 777, " Status page: http://anywhere :777\n"},
      {"127.0.0.1", -1, " Status page: http://127.0.0.1:-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    server.host_address = c.host_address;
    server.port = c.port;
    // The address line must sit between the [15] marker and the blank line before the closing
    // service name.
    EXPECT_NE(console_report().find(std::string("[15]") + c.line + "\nTARN token service\n"),
              std::string::npos);
  }
}

TEST(TableRowTest, EscapesClientTextsAndNeverCutsARow) {
  // Without the fixture the zone is set here, so the times read in UTC.
  ScopedTimeZone zone("UTC");
  tarn::FakePlatform platform;
  struct Case {
    const char* name;
    tarn::TokenRecord record;
    std::string row;
  };
  // A NUL inside the login ends the text there, so "<cd>" never reaches the row. The long case has
  // 1000 x characters and 100 ampersands, each of which grows to five bytes, and its row must
  // still come out whole.
  const Case cases[] = {
      {"plain texts",
       make_record("A1B2C3D4", "WS-017", "192.168.1.31", "alice", "2.4", kNow),
       "<td>A1B2C3D4</td><td>WS-017</td><td>192.168.1.31</td><td>alice</td><td>2.4</td>"
       "<td>01/31/23 14:05:09</td>"},
      {"markup in every client text",
       make_record("<a&\"b'>", "\"><img src=x>", "1.2.3.4&x=1", "<script>", "1'2\"3", kNow),
       "<td>&lt;a&amp;&quot;b&#39;&gt;</td><td>&quot;&gt;&lt;img src=x&gt;</td>"
       "<td>1.2.3.4&amp;x=1</td><td>&lt;script&gt;</td><td>1&#39;2&quot;3</td>"
       "<td>01/31/23 14:05:09</td>"},
      {"a NUL ends a text",
       make_record("id", "PC", "10.0.0.1", std::string("ab\0<cd>", 7), "1.0", kNow),
       "<td>id</td><td>PC</td><td>10.0.0.1</td><td>ab</td><td>1.0</td>"
       "<td>01/31/23 14:05:09</td>"},
      {"longer than the old 1024-byte row",
       make_record("id", std::string(1000, 'x'), "10.0.0.1", std::string(100, '&'), "1.0", kNow),
       "<td>id</td><td>" + std::string(1000, 'x') + "</td><td>10.0.0.1</td><td>" +
           [] {
             std::string s;
             // Builds 100 copies of "&amp;", 500 bytes in all.
             for (int i = 0; i < 100; ++i) s += "&amp;";
             return s;
           }() +
           "</td><td>1.0</td><td>01/31/23 14:05:09</td>"},
      {"expired before 1970", make_record("id", "PC", "10.0.0.1", "eve", "1.0", -1),
       "<td>id</td><td>PC</td><td>10.0.0.1</td><td>eve</td><td>1.0</td><td>Failed</td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // table_row gives only the cells, without the surrounding tr tags.
    EXPECT_EQ(table_row(c.record, platform), c.row);
  }
}

TEST(TimeTextTest, LocalTimeWithTwoDigitFieldsOrFailed) {
  tarn::FakePlatform platform;
  struct Case {
    const char* zone;
    int64_t t;
    const char* text;
  };
  // Every field has two digits, so 2000 shows as 00 and 2009 as 09. EST5 is five hours behind UTC,
  // so 23:31:30 becomes 18:31:30. Negative times and both int64 limits give Failed.
  const Case cases[] = {
      {"UTC", 0, "01/01/70 00:00:00"},
      {"UTC", kNow, "01/31/23 14:05:09"},
      {"UTC", 946684800, "01/01/00 00:00:00"},
      {"UTC", 1234567890, "02/13/09 23:31:30"},
      // Local time, not UTC.
      {"EST5", 1234567890, "02/13/09 18:31:30"},
      {"UTC", -1, "Failed"},
      {"UTC", std::numeric_limits<int64_t>::min(), "Failed"},
      {"UTC", std::numeric_limits<int64_t>::max(), "Failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
    // The zone is set inside the loop, so each case's zone is in force only during its own call.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(time_text(platform, c.t), c.text);
  }
}

}  // namespace
}  // namespace tarn
