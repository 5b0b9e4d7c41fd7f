// Who used the tokens in the last 30 days: lease events, fed once as live
// events and once as the usage log's lines (written by the log's own entry
// writer and read back by its reader, as a start reads them), give the same
// token-hours, peaks and refusals per login and per group of a policy.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pool/policy_text.h"
#include "report/lease_spans.h"
#include "report/use_table.h"
#include "usage/usage_entry.h"
#include "usage/usage_log_reader.h"

namespace {

using K = tarn::LeaseEventKind;

constexpr int64_t kNow = 1797084309;  // 2026-12-12T14:05:09Z
constexpr int64_t kMin = 60;
constexpr int64_t kHour = 3600;
// The table's window runs from kNow minus these 30 days up to kNow, as check asserts.
constexpr int64_t kDays30 = 30 * 86400;

// One lease event placed relative to kNow. The computer name matters only for groups that are
// chosen by computer.
struct Event {
  K kind;
  const char* token;
  const char* login;
  int64_t ago;  // seconds before kNow
  const char* computer = "pc";
};

// group picks the list the row is looked up in: table.groups when true, table.logins otherwise.
struct Expected {
  const char* name;
  bool group;
  int64_t held_seconds;
  std::size_t peak;
  uint64_t refused;
};

// A lease the pool holds now: its token id and how long ago it was granted.
struct HeldNow {
  const char* token;
  const char* login;
  int64_t granted_ago;
};

struct Case {
  const char* name;
  std::vector<Event> events;
  // These are given to use_table as the leases the pool holds at kNow, separately from the spans.
  std::vector<HeldNow> held;
  std::string policy;  // "" for none
  std::vector<Expected> rows;
  std::vector<const char*> absent;  // logins without a row
};

// Each record expires two hours after its start, and that expiry bounds a lease whose end comes
// late. For example, a lease granted 6h ago and seen expiring 1h ago counts for only 2h.
tarn::TokenRecord record_of(const char* token, const char* login, const char* computer,
                            int64_t start) {
  tarn::TokenRecord record;
  record.set_token_id(token);
  record.login = login;
  record.computer = computer;
  record.ip = "10.0.0.7";
  record.app_version = "5.1";
  record.start_time = start;
  record.expire_time = start + 2 * kHour;
  return record;
}

// The record's start is the event's own time, so a renewal's record starts at the renewal. Only
// policy refusals get a rule line and text.
tarn::LeaseEvent lease_event(const Event& e) {
  tarn::LeaseEvent event;
  event.kind = e.kind;
  event.time = kNow - e.ago;
  event.record = record_of(e.token, e.login, e.computer, event.time);
  if (e.kind == K::kRefusedPolicy) {
    event.rule_line = 3;
    event.rule_text = "deny login bob";
  }
  return event;
}

// The spans as a start builds them: each event's usage log line, read back.
void fill_from_log(tarn::LeaseSpans& spans, const std::vector<Event>& events) {
  // Sequence numbers start at 1 and rise by one for each entry.
  uint64_t seq = 0;
  for (const Event& e : events) {
    // lease_entry_text's text is completed here with a mac field and the closing brace before the
    // reader parses it.
    const std::string text = tarn::lease_entry_text(++seq, lease_event(e)) + ",\"mac\":\"00\"}";
    tarn::UsageLine line;
    // A line the reader rejects fails the case and prints the text.
    ASSERT_TRUE(tarn::read_usage_line(text, &line)) << text;
    spans.add(line);
  }
}

// A linear search by name that returns null when no row has the name; the absent checks rely on
// that null.
const tarn::UseRow* find_row(const std::vector<tarn::UseRow>& rows, const std::string& name) {
  for (const tarn::UseRow& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

void check(const Case& c, const tarn::LeaseSpans& spans) {
  std::shared_ptr<const tarn::Policy> policy;
  // An empty policy text leaves the pointer null, and with no policy use_table makes no group
  // rows.
  if (!c.policy.empty()) {
    auto parsed = std::make_shared<tarn::Policy>();
    std::string error;
    ASSERT_TRUE(tarn::parse_policy("office.policy", c.policy, parsed.get(), &error)) << error;
    policy = parsed;
  }
  std::vector<tarn::TokenRecord> held;
  for (const HeldNow& h : c.held) held.push_back(record_of(h.token, h.login, "pc", kNow - h.granted_ago));
  // The spans are taken as they stand at kNow, and the table covers the window that ends at kNow.
  const tarn::UseTable table = tarn::use_table(spans.records(kNow), policy, held, kNow);
  EXPECT_EQ(table.from, kNow - kDays30);
  EXPECT_EQ(table.to, kNow);
  for (const Expected& want : c.rows) {
    SCOPED_TRACE(want.name);
    const tarn::UseRow* row = find_row(want.group ? table.groups : table.logins, want.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->held_seconds, want.held_seconds);
    EXPECT_EQ(row->peak, want.peak);
    EXPECT_EQ(row->refused, want.refused);
  }
  for (const char* login : c.absent) EXPECT_EQ(find_row(table.logins, login), nullptr) << login;
  // Every group of the policy has its row, and nothing else does.
  EXPECT_EQ(table.groups.size(), policy ? policy->groups.size() : 0u);
}

TEST(UseTableTest, LeasesAndRefusalsPerLoginAndGroup) {
  const std::string groups =
      "group analysts = login ann bob\n"
      "group leads = login ann carl\n"
      "group builders = computer build-*\n"
      "reserve 1 for group analysts\n";
  // In the first case, A, B and C overlap between 3h30m and 3h ago, which gives a peak of 3. The
  // held time adds A's 2h, B's 2h, C's 100 min (3h30m to 1h50m ago) and D's 15 min.
  const Case cases[] = {
      {"overlapping leases of one login give its peak",
       {{K::kGranted, "A", "ann", 5 * kHour},
        {K::kGranted, "B", "ann", 4 * kHour},
        {K::kGranted, "C", "ann", 3 * kHour + 30 * kMin},
        {K::kReleased, "A", "ann", 3 * kHour},
        {K::kRenewed, "C", "ann", 2 * kHour},
        {K::kReleased, "B", "ann", 2 * kHour},
        {K::kReleased, "C", "ann", 1 * kHour + 50 * kMin},
        {K::kGranted, "D", "ann", 30 * kMin},
        {K::kReleased, "D", "ann", 15 * kMin}},
       {},
       "",
       {{"ann", false, 2 * kHour + 2 * kHour + 100 * kMin + 15 * kMin, 3, 0}},
       {}},
      {"a lease given back as another is granted is not held at once with it",
       {{K::kGranted, "A", "ann", 2 * kHour},
        {K::kReleased, "A", "ann", 1 * kHour},
        {K::kGranted, "B", "ann", 1 * kHour},
        {K::kReleased, "B", "ann", 30 * kMin}},
       {},
       "",
       {{"ann", false, 90 * kMin, 1, 0}},
       {}},
      {"renewals extend a lease and are no new leases",
       {{K::kGranted, "A", "ann", 3 * kHour},
        {K::kRenewed, "A", "ann", 2 * kHour},
        {K::kRenewed, "A", "ann", 1 * kHour + 50 * kMin},
        {K::kRenewed, "A", "ann", 1 * kHour + 40 * kMin},
        {K::kReleased, "A", "ann", 1 * kHour + 35 * kMin}},
       {},
       "",
       {{"ann", false, 85 * kMin, 1, 0}},
       {}},
      {"a lease crossing the window's start counts from it; one before it not at all",
       {{K::kGranted, "OLD", "zoe", kDays30 + 5 * kHour},
        {K::kReleased, "OLD", "zoe", kDays30 + 4 * kHour},
        {K::kGranted, "A", "ann", kDays30 + 1 * kHour},
        {K::kRenewed, "A", "ann", kDays30 - 10 * kMin},
        {K::kReleased, "A", "ann", kDays30 - 20 * kMin}},
       {},
       "",
       {{"ann", false, 20 * kMin, 1, 0}},
       {"zoe"}},
      {"a lease still held counts up to now",
       {{K::kGranted, "A", "ann", 1 * kHour}, {K::kRenewed, "A", "ann", 10 * kMin}},
       {{"A", "ann", 1 * kHour}},
       "",
       {{"ann", false, 1 * kHour, 1, 0}},
       {}},
      {"a held lease the log never showed counts from its grant",
       {},
       {{"Q", "quinn", 45 * kMin}},
       "",
       {{"quinn", false, 45 * kMin, 1, 0}},
       {}},
      {"an end never seen stops the lease when its time ran out",
       {{K::kGranted, "A", "ann", 10 * kHour}, {K::kRenewed, "A", "ann", 9 * kHour}},
       {},
       "",
       {{"ann", false, 1 * kHour + 15 * kMin, 1, 0}},
       {}},
      {"an expiry noticed late counts only up to the lease's end",
       {{K::kGranted, "A", "ann", 6 * kHour}, {K::kExpired, "A", "ann", 1 * kHour}},
       {},
       "",
       {{"ann", false, 2 * kHour, 1, 0}},
       {}},
      {"a replaced lease ends where its token id is granted anew",
       {{K::kGranted, "A", "ann", 2 * kHour},
        {K::kReplaced, "A", "ann", 1 * kHour},
        {K::kGranted, "A", "bob", 1 * kHour}},
       {{"A", "bob", 1 * kHour}},
       "",
       {{"ann", false, 1 * kHour, 1, 0}, {"bob", false, 1 * kHour, 1, 0}},
       {}},
      {"refusals count for the login that asked, inside the window only",
       {{K::kRefusedPoolFull, "B", "bob", 1 * kHour},
        {K::kRefusedPolicy, "B", "bob", 2 * kHour},
        {K::kRefusedWrongVersion, "B", "bob", 3 * kHour},
        {K::kRefusedPoolFull, "Z", "zoe", kDays30 + 1},
        {K::kRenewalRefused, "C", "carl", 1 * kHour}},
       {},
       "",
       {{"bob", false, 0, 0, 3}},
       {"zoe", "carl"}},
      {"a login in two groups counts in both; a computer names its group; no group, no row",
       {{K::kGranted, "A", "ann", 3 * kHour},
        {K::kGranted, "B", "bob", 2 * kHour},
        {K::kGranted, "C", "carl", 90 * kMin},
        {K::kRenewed, "A", "ann", 70 * kMin},
        {K::kReleased, "B", "bob", 60 * kMin},
        {K::kReleased, "C", "carl", 60 * kMin},
        {K::kRefusedPolicy, "C", "carl", 50 * kMin},
        {K::kGranted, "D", "dave", 40 * kMin, "BUILD-7"},
        {K::kGranted, "E", "erin", 20 * kMin},
        {K::kRenewed, "A", "ann", 10 * kMin},
        {K::kReleased, "D", "dave", 10 * kMin, "BUILD-7"},
        {K::kReleased, "E", "erin", 10 * kMin},
        {K::kReleased, "A", "ann", 0}},
       {},
       groups,
       {{"analysts", true, 3 * kHour + 1 * kHour, 2, 0},
        {"leads", true, 3 * kHour + 30 * kMin, 2, 1},
        {"builders", true, 30 * kMin, 1, 0},
        {"ann", false, 3 * kHour, 1, 0},
        {"erin", false, 10 * kMin, 1, 0}},
       {}},
      {"a group that held nothing has a row of zeros",
       {{K::kGranted, "E", "erin", 20 * kMin}, {K::kReleased, "E", "erin", 10 * kMin}},
       {},
       groups,
       {{"analysts", true, 0, 0, 0}, {"erin", false, 10 * kMin, 1, 0}},
       {}},
  };
  // Each case runs twice, once from live events and once through the usage log's write and read,
  // and both runs must give the same table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("live events");
      tarn::LeaseSpans spans;
      for (const Event& e : c.events) spans.on_lease_event(lease_event(e));
      check(c, spans);
    }
    {
      SCOPED_TRACE("the usage log read at start");
      tarn::LeaseSpans spans;
      fill_from_log(spans, c.events);
      check(c, spans);
    }
  }
}

TEST(UseTableTest, LoginsWithMostUseComeFirstAndGroupsKeepThePolicysOrder) {
  tarn::LeaseSpans spans;
  const Event events[] = {{K::kGranted, "A", "amy", 10 * kMin},
                          {K::kGranted, "B", "bea", 50 * kMin},
                          {K::kRefusedPoolFull, "C", "cyd", 5 * kMin},
                          {K::kGranted, "D", "abe", 10 * kMin}};
  for (const Event& e : events) spans.on_lease_event(lease_event(e));
  auto policy = std::make_shared<tarn::Policy>();
  std::string error;
  ASSERT_TRUE(tarn::parse_policy("p", "group zz = login amy\ngroup aa = login bea\n",
                                 policy.get(), &error)) << error;
  // One login held for 50 min, two for 10 min each, and one only had a refusal; these leases run
  // from their grant up to now.
  const tarn::UseTable table = tarn::use_table(spans.records(kNow), policy, {}, kNow);
  std::vector<std::string> logins, groups;
  for (const tarn::UseRow& row : table.logins) logins.push_back(row.name);
  for (const tarn::UseRow& row : table.groups) groups.push_back(row.name + ":" + std::to_string(row.line));
  // Leases the pool no longer holds run to their last known expiry (two
  // hours after the grant), clipped to now.
  EXPECT_EQ(logins, (std::vector<std::string>{"bea", "abe", "amy", "cyd"}));
  // Groups keep the policy's order, not name order, and carry the policy line they were declared
  // on, 1 and 2.
  EXPECT_EQ(groups, (std::vector<std::string>{"zz:1", "aa:2"}));
}

// A stream of refused requests under ever new names keeps only what the
// window holds: the names of requests older than 30 days are forgotten.
TEST(UseTableTest, NamesOfRefusalsOlderThanTheWindowAreForgotten) {
  tarn::LeaseSpans spans;
  // The refusals start 150 days back and come one every 600 s, 20000 in all, so the last one is at
  // start + 19999 × 600.
  const int64_t start = kNow - 5 * kDays30;
  for (int i = 0; i < 20000; ++i) {
    tarn::LeaseEvent event = lease_event({K::kRefusedPoolFull, "X", "x", 0});
    event.time = start + i * 600;
    event.record.login = "user" + std::to_string(i);
    spans.on_lease_event(event);
  }
  const int64_t last = start + 19999 * 600;
  tarn::UseRecords records = spans.records(last);
  // The window holds 2592000 / 600 + 1 = 4321 refusals because both of its ends count.
  EXPECT_EQ(records.refusals.size(), static_cast<std::size_t>(kDays30 / 600 + 1));
  // The names kept stay near the window's refusals rather than growing with all 20000.
  EXPECT_LT(records.holders.size(), 2 * records.refusals.size() + 1024);
  const tarn::UseTable table = tarn::use_table(std::move(records), nullptr, {}, last);
  ASSERT_FALSE(table.logins.empty());
  EXPECT_EQ(table.logins.size(), static_cast<std::size_t>(kDays30 / 600 + 1));
  // Every remaining login was refused exactly once, since each name was used only once.
  for (const tarn::UseRow& row : table.logins) ASSERT_EQ(row.refused, 1u) << row.name;
}

}  // namespace
