/*
 * Drives the lease pool through table-driven scenarios over the fake platform's in-memory store.
 * PoolFixture wires a state store, an EmbeddedStore and a Pool the way the server does. Step
 * builders describe each request, clock move or injected write failure together with the outcome
 * and write count it must give. run() replays a scenario, checks every step, then compares the
 * final lease table and the number of ERROR entries. Separate tests pin down the sweep's clock
 * readings, the grant text format and the required-version refusal.
 */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/lease.h"
#include "pool/message_coding.h"
#include "pool/pool.h"
#include "pool/pool_definition.h"

namespace tarn {
namespace {

// Start of the fake clock in most scenarios; every expected start and expiry below is written
// relative to it.
constexpr int64_t kT0 = 1700000000;
// Length of a fresh grant: a lease acquired at t is held until t + 7200.
constexpr int64_t kLease = 2 * 3600;
// Past the largest signed 32-bit second count (2147483647), so the scenario using it checks times
// wider than 32 bits.
constexpr int64_t kAfter2038 = 2200000000;  // September 2039

using tarn::LeaseOutcome;

// A pool over the fake platform's in-memory store, as the server wires it.
struct PoolFixture {
  // Members are built in declaration order, so log and state exist before store takes them, and
  // store exists before pool. The store is claimed and loaded before any test touches the pool.
  explicit PoolFixture(tarn::FakePlatform& platform)
      : state(platform.open_state_store("pool")), store(*state, log), pool(store, platform) {
    EXPECT_TRUE(state->claim().is_ok());
    EXPECT_TRUE(store.load().is_ok());
  }
  // Only token_count is set, so every other term keeps its default. The ASSERT returns from this
  // helper alone, not from the calling test.
  void set_capacity(int32_t count) {
    tarn::PoolTerms terms;
    terms.token_count = count;
    ASSERT_TRUE(pool.install_terms(terms).is_ok());
  }
  // Returns a copy of the stored records in table order, which is the order the scenarios' held
  // lists use.
  std::vector<TokenRecord> leases() {
    tarn::PoolSnapshot snapshot;
    EXPECT_TRUE(pool.snapshot(&snapshot, false).is_ok());
    return snapshot.leases;
  }

  RecordingLog log;
  std::unique_ptr<tarn::StateStore> state;
  tarn::EmbeddedStore store;
  tarn::Pool pool;
};

// Every scenario request differs only in its id; the other four fields are fixed.
tarn::LeaseRequest request_for(const std::string& id) {
  return {id, "login", "10.0.0.1", "pc", "1.0"};
}

// One step of a scenario and what it must give.
struct Step {
  enum Kind { kAcquire, kRenewGrant, kRenew, kRenewRaw, kAdvance, kSetClock, kCapacity, kSweep,
              kFailNextWrite };
  Kind kind = kAdvance;
  bool stored = true;               // kAcquire, kRenewGrant: false when the write fails
  std::string id;                   // kAcquire, kRenewGrant
  std::vector<std::string> fields;  // kRenew: coded with the message coding
  std::string raw;                  // kRenewRaw: sent as it is
  int64_t number = 0;               // seconds, clock, capacity, or records left
  // The expected answer: granted for kAcquire, renewed for the renew kinds.
  bool result = false;
  const char* unreadable = nullptr;  // the cause a renewal that cannot be read gives
  // How many store writes the step must cause, measured as the change in platform.writes across
  // the step.
  int saves = 0;
};

Step make(Step::Kind kind) {
  Step s;
  s.kind = kind;
  return s;
}
// Saves are passed in because a refusal can still write: an over-capacity held id loses its lease,
// is saved, and is refused.
Step acquire(std::string id, bool granted, int saves) {
  Step s = make(Step::kAcquire);
  s.id = std::move(id);
  s.result = granted;
  s.saves = saves;
  return s;
}
// Renews with the last grant text of `id`, sent back unchanged.
Step renew_grant(std::string id, bool renewed) {
  // A renewal writes once when it succeeds and not at all when nothing is renewed.
  Step s = make(Step::kRenewGrant);
  s.id = std::move(id);
  s.result = renewed;
  s.saves = renewed ? 1 : 0;
  return s;
}
Step renew(std::vector<std::string> fields, bool renewed) {
  Step s = make(Step::kRenew);
  s.fields = std::move(fields);
  s.result = renewed;
  s.saves = renewed ? 1 : 0;
  return s;
}
// Leaves result false and saves 0: an unreadable renewal must not write.
Step renew_unreadable(std::vector<std::string> fields, const char* cause) {
  Step s = make(Step::kRenew);
  s.fields = std::move(fields);
  s.unreadable = cause;
  return s;
}
// Raw text skips the message coding, so malformed input reaches the pool exactly as given.
Step renew_raw(std::string raw) {
  Step s = make(Step::kRenewRaw);
  s.raw = std::move(raw);
  return s;
}
Step advance(int64_t seconds) {
  Step s = make(Step::kAdvance);
  s.number = seconds;
  return s;
}
Step set_clock(int64_t t) {
  Step s = make(Step::kSetClock);
  s.number = t;
  return s;
}
// Installing new terms costs exactly one write.
Step capacity(int64_t count) {
  Step s = make(Step::kCapacity);
  s.number = count;
  s.saves = 1;
  return s;
}
// An acquisition whose write fails: no grant, nothing kept.
Step acquire_unstored(std::string id) {
  // The write is still attempted, so one save is counted even though nothing is granted.
  Step s = acquire(std::move(id), false, 1);
  s.stored = false;
  return s;
}
Step renew_grant_unstored(std::string id) {
  // renew_grant set saves to 0 for a failed renewal; an unstored one did try to write, so it is
  // raised to 1.
  Step s = renew_grant(std::move(id), false);
  s.saves = 1;
  s.stored = false;
  return s;
}
// Here number is the count of records the sweep must leave; saves stays 0 because a sweep is not
// written.
Step sweep(int64_t left) {
  Step s = make(Step::kSweep);
  s.number = left;
  return s;
}
// The fake platform fails only the next write after this step, then writes work again.
Step fail_next_write() { return make(Step::kFailNextWrite); }

// One expected record of the final table.
struct Held {
  std::string id;
  int64_t start;
  int64_t expire;
};

struct Scenario {
  const char* name;
  int32_t capacity;
  std::vector<Step> steps;
  std::vector<Held> held;  // the table afterwards, in order
  int errors = 0;          // ERROR entries written
};

// Decimal text of a time, as a renewal's fifth field carries it.
std::string start_of(int64_t t) { return std::to_string(t); }

// Runs a scenario through the pool, as the dispatcher drives it.
void run(const Scenario& scenario) {
  tarn::FakePlatform platform;
  platform.clock.set(kT0);
  PoolFixture fixture(platform);
  tarn::Pool& pool = fixture.pool;
  fixture.set_capacity(scenario.capacity);
  // Latest grant text per id; a second acquire overwrites it, so kRenewGrant always sends the
  // newest grant.
  std::map<std::string, std::string> grants;

  for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
    const Step& step = scenario.steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const int writes_before = platform.writes;
    switch (step.kind) {
      case Step::kAcquire: {
        const tarn::LeaseReply reply = pool.acquire_lease(request_for(step.id));
        // A failed write takes precedence over result: the reply must be kNotStored with empty
        // text.
        if (!step.stored) {
          EXPECT_EQ(reply.outcome, LeaseOutcome::kNotStored);
          EXPECT_EQ(reply.text, "");
        } else if (step.result) {
          EXPECT_EQ(reply.outcome, LeaseOutcome::kGranted);
          grants[step.id] = reply.text;
        } else {
          EXPECT_EQ(reply.outcome, LeaseOutcome::kRefusedPoolFull);
          EXPECT_EQ(reply.text, "NO TOKEN");
        }
        break;
      }
      case Step::kRenewGrant: {
        // grants.at throws if the scenario never granted this id, so a kRenewGrant step needs an
        // earlier granted kAcquire.
        const tarn::LeaseReply reply = pool.renew_lease(grants.at(step.id));
        EXPECT_EQ(reply.outcome, !step.stored   ? LeaseOutcome::kNotStored
                                 : step.result ? LeaseOutcome::kRenewed
                                               : LeaseOutcome::kNoLease);
        break;
      }
      case Step::kRenew:
      case Step::kRenewRaw: {
        // kRenew fields go through encode_message; kRenewRaw text is sent unchanged.
        const std::string text =
            step.kind == Step::kRenew ? tarn::encode_message(step.fields) : step.raw;
        const tarn::LeaseReply reply = pool.renew_lease(text);
        // A readable renewal answers "OK" or "NO TOKEN" with an ok cause, whatever its fields
        // held.
        if (!step.unreadable) {
          EXPECT_EQ(reply.outcome, step.result ? LeaseOutcome::kRenewed : LeaseOutcome::kNoLease);
          EXPECT_EQ(reply.text, step.result ? "OK" : "NO TOKEN");
          EXPECT_TRUE(reply.cause.is_ok()) << reply.cause.message();
          break;
        }
        // An unreadable renewal gives kUnreadable, empty text and an invalid-argument cause whose
        // message must match word for word.
        EXPECT_EQ(reply.outcome, LeaseOutcome::kUnreadable);
        EXPECT_EQ(reply.text, "");
        EXPECT_TRUE(reply.cause.is_invalid_argument());
        EXPECT_EQ(reply.cause.message(), step.unreadable);
        break;
      }
      case Step::kAdvance: platform.clock.advance(step.number); break;
      case Step::kSetClock: platform.clock.set(step.number); break;
      case Step::kCapacity: fixture.set_capacity(static_cast<int32_t>(step.number)); break;
      case Step::kSweep: {
        // An ASSERT failure here returns from run and skips the rest of the scenario.
        ASSERT_TRUE(pool.expire_leases().is_ok());
        EXPECT_EQ(fixture.leases().size(), static_cast<std::size_t>(step.number));
        break;
      }
      case Step::kFailNextWrite: platform.fail_next_write = true; break;
    }
    // Checked for every kind of step, so clock moves and sweeps must cause no writes at all.
    EXPECT_EQ(platform.writes - writes_before, step.saves);
  }

  // Order matters: a replaced id moves to the end of the table, as the held lists expect.
  const std::vector<TokenRecord> leases = fixture.leases();
  ASSERT_EQ(leases.size(), scenario.held.size());
  for (std::size_t i = 0; i < scenario.held.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_STREQ(leases[i].token_id, scenario.held[i].id.c_str());
    EXPECT_EQ(leases[i].start_time, scenario.held[i].start);
    EXPECT_EQ(leases[i].expire_time, scenario.held[i].expire);
  }
  // Only ERROR-priority entries count; each failed write in the failure scenario adds one, for 2
  // in that row.
  int errors = 0;
  for (int priority : fixture.log.priorities) errors += priority == dlib::LERROR.priority;
  EXPECT_EQ(errors, scenario.errors);
}

TEST(LeaseTest, Scenarios) {
  // Worked sweep row: a is granted at kT0 and ends at kT0+7200, b at kT0+1 and ends at kT0+7201.
  // At kT0+7200 both stay, at kT0+7201 only b stays, at kT0+7202 none do. Renewal rows: a renewal
  // at kT0+60 sets the expiry to kT0+60+900, shorter than the grant's kT0+7200.
  const Scenario scenarios[] = {
      {"capacity refusal",
       2,
       {acquire("a", true, 1), acquire("b", true, 1), acquire("c", false, 0)},
       {{"a", kT0, kT0 + kLease}, {"b", kT0, kT0 + kLease}}},
      {"held id is replaced at the end with a new start; its old start renews nothing",
       3,
       {acquire("a", true, 1), advance(10), acquire("b", true, 1), advance(5),
        acquire("a", true, 1), renew({"TARN", "a", "LEASE", "", start_of(kT0)}, false)},
       {{"b", kT0 + 10, kT0 + 10 + kLease}, {"a", kT0 + 15, kT0 + 15 + kLease}}},
      {"held id is replaced when the pool is full",
       2,
       {acquire("a", true, 1), acquire("b", true, 1), advance(1), acquire("a", true, 1),
        acquire("c", false, 0)},
       {{"b", kT0, kT0 + kLease}, {"a", kT0 + 1, kT0 + 1 + kLease}}},
      {"over capacity: a held id loses its lease, is saved and refused",
       3,
       {acquire("a", true, 1), acquire("b", true, 1), acquire("c", true, 1), capacity(2),
        acquire("b", false, 1), acquire("d", false, 0)},
       {{"a", kT0, kT0 + kLease}, {"c", kT0, kT0 + kLease}}},
      {"capacity 0 grants nothing", 0, {acquire("a", false, 0)}, {}},
      {"renewal of the grant sent back unchanged shortens the lease to 900 s",
       1,
       {acquire("a", true, 1), advance(60), renew_grant("a", true)},
       {{"a", kT0, kT0 + 60 + 900}}},
      {"renewal with the fields written out",
       1,
       {acquire("a", true, 1), advance(1), renew({"TARN", "a", "LEASE", "x", start_of(kT0)}, true),
        renew({"TARN", "a", "LEASE", "x", start_of(kT0 + 1)}, false)},
       {{"a", kT0, kT0 + 1 + 900}}},
      {"sweep: a lease ending this second stays, one second later it goes, unsaved",
       2,
       {acquire("a", true, 1), advance(1), acquire("b", true, 1), advance(kLease - 1), sweep(2),
        advance(1), sweep(1), advance(1), sweep(0)},
       {}},
      {"expired leases make room for a grant",
       1,
       {acquire("a", true, 1), advance(kLease + 1), acquire("b", true, 1)},
       {{"b", kT0 + kLease + 1, kT0 + 2 * kLease + 1}}},
      {"an id with '-' and '%' renews from its grant",
       2,
       {acquire("a-b%2D", true, 1), acquire("-", true, 1), advance(3),
        renew_grant("a-b%2D", true), renew_grant("-", true)},
       {{"a-b%2D", kT0, kT0 + 3 + 900}, {"-", kT0, kT0 + 3 + 900}}},
      {"a 9-character id is held under 8 and renews from its grant",
       2,
       {acquire("ABCDEFGHI", true, 1), advance(2),
        renew({"TARN", "ABCDEFGHI", "LEASE", "", start_of(kT0)}, false),
        renew_grant("ABCDEFGHI", true)},
       {{"ABCDEFGH", kT0, kT0 + 2 + 900}}},
      {"a missing or empty last fifth field counts as start time 0",
       2,
       {set_clock(0), acquire("zero", true, 1), advance(100), acquire("a", true, 1),
        renew({"TARN", "a", "LEASE", "x"}, false), renew({"TARN", "zero", "LEASE"}, true),
        advance(1), renew({"TARN", "zero", "LEASE", "x", ""}, true)},
       {{"zero", 0, 101 + 900}, {"a", 100, 100 + kLease}}},
      {"a fifth field without digits ends the renewal after its sweep",
       2,
       {acquire("old", true, 1), advance(kLease + 1),
        renew_unreadable({"TARN", "old", "LEASE", "x", "soon"},
                         "the renewal's start time has no digits"),
        renew_unreadable({"TARN", "old", "LEASE", "x", "", "more"},
                         "the renewal's start time has no digits")},
       {}},
      {"a start time beyond 64 bits ends the renewal",
       1,
       {acquire("a", true, 1),
        renew_unreadable({"TARN", "a", "LEASE", "x", "9223372036854775808"},
                         "the renewal's start time lies beyond 64 bits")},
       {{"a", kT0, kT0 + kLease}}},
      {"a lease granted after 2038 renews",
       1,
       {set_clock(kAfter2038), acquire("a", true, 1), advance(7), renew_grant("a", true)},
       {{"a", kAfter2038, kAfter2038 + 7 + 900}}},
      {"renewals that are not ours renew nothing and raise nothing",
       1,
       {acquire("a", true, 1), renew_raw("not base64!"), renew_raw("VEFSTg="), renew_raw("1"),
        renew_raw(""), renew({"TARN", "a"}, false),
        renew({"XARN", "a", "LEASE", "x", start_of(kT0)}, false),
        renew({"TARN", "a", "LEASE2", "x", start_of(kT0)}, false),
        renew({"TARN", "", "LEASE", "x", start_of(kT0)}, false),
        renew({"TARN", "a", "LEASE", "x", start_of(kT0 + 1)}, false)},
       {{"a", kT0, kT0 + kLease}}},
      {"a failed write grants nothing, undoes the change and writes one ERROR entry",
       2,
       {acquire("a", true, 1), fail_next_write(), acquire_unstored("b"), advance(5),
        fail_next_write(), renew_grant_unstored("a"), acquire("c", true, 1)},
       {{"a", kT0, kT0 + kLease}, {"c", kT0 + 5, kT0 + 5 + kLease}},
       2},
      {"a start time with a sign, blanks or trailing junk renews nothing",
       1,
       {acquire("a", true, 1), renew({"TARN", "a", "LEASE", "x", "+" + start_of(kT0)}, false),
        renew({"TARN", "a", "LEASE", "x", " " + start_of(kT0)}, false),
        renew({"TARN", "a", "LEASE", "x", start_of(kT0) + " "}, false),
        renew({"TARN", "a", "LEASE", "x", start_of(kT0) + "x"}, false),
        renew({"TARN", "a", "LEASE", "x", "0x" + start_of(kT0)}, false)},
       {{"a", kT0, kT0 + kLease}}},
  };
  // Each scenario gets its own platform and fixture inside run, so no state carries over between
  // rows.
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    run(scenario);
  }
}

// The sweep reads the clock once per record: a walk that takes one reading
// for the whole table would keep the second record here.
TEST(LeaseTest, SweepReadsTheClockAfreshForEachRecord) {
  // Each now() returns one second more than the reading before, starting at kT0.
  class TickingClock : public tarn::Clock {
   public:
    int64_t now() override { return kT0 + readings++; }
    int64_t readings = 0;
  };
  TickingClock clock;
  tarn::PoolState state;
  // The three readings are kT0, kT0+1 and kT0+2. The first record, at kT0, is read at kT0 and
  // stays; the second, also at kT0, is read at kT0+1 and goes; the third, at kT0+5, stays.
  state.leases.push_back(TokenRecord(4, 0, "a", 2, "", "", 0, kT0, "", ""));
  state.leases.push_back(TokenRecord(4, 0, "b", 2, "", "", 0, kT0, "", ""));
  state.leases.push_back(TokenRecord(4, 0, "c", 2, "", "", 0, kT0 + 5, "", ""));
  tarn::LeaseChange change;
  // The returned count is the number of records left, matching the table size checked below.
  EXPECT_EQ(tarn::expire_rule(state, clock, change), 2u);
  EXPECT_EQ(clock.readings, 3);
  ASSERT_EQ(state.leases.size(), 2u);
  EXPECT_STREQ(state.leases[0].token_id, "a");
  EXPECT_STREQ(state.leases[1].token_id, "c");
  // Expiry changes only the in-memory table; it asks for no write and reports one kExpired event
  // per removed record.
  EXPECT_FALSE(change.must_store);
  ASSERT_EQ(change.events.size(), 1u);
  EXPECT_EQ(change.events[0].kind, tarn::LeaseEventKind::kExpired);
  EXPECT_STREQ(change.events[0].record.token_id, "b");
}

TEST(LeaseTest, GrantTextIsUrlSafeAndCarriesIdExpiryAndStart) {
  tarn::FakePlatform platform;
  platform.clock.set(kT0);
  PoolFixture fixture(platform);
  fixture.set_capacity(1);
  // The id is longer than 8 characters and holds '/' and '?', so the grant must carry its first 8
  // characters and still be URL-safe.
  const tarn::LeaseReply reply = fixture.pool.acquire_lease({"id-9/x?long", "l", "ip", "pc", "v"});
  ASSERT_EQ(reply.outcome, LeaseOutcome::kGranted);
  const std::string& grant = reply.text;
  // Only letters, digits, '-' and '_' may appear in the grant text.
  EXPECT_EQ(grant.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
      << grant;
  // The grant must not begin with a digit.
  EXPECT_FALSE(grant[0] >= '0' && grant[0] <= '9') << grant;
  std::vector<std::string> fields;
  ASSERT_TRUE(tarn::decode_message(grant, &fields));
  // The fourth field is the expiry, kT0 + 7200, and the fifth is the start, kT0.
  const std::vector<std::string> want = {"TARN", "id-9/x?l", "LEASE", start_of(kT0 + kLease),
                                         start_of(kT0)};
  EXPECT_EQ(fields, want);
}

// A required application version refuses every other version, letter case
// included, without touching the pool; an empty one lets every version lease.
TEST(LeaseTest, RequiredVersionRefusesOtherVersionsWithoutAWrite) {
  tarn::FakePlatform platform;
  PoolFixture fixture(platform);
  tarn::PoolTerms terms;
  terms.token_count = 5;
  terms.required_app_version = "2.0";
  ASSERT_TRUE(fixture.pool.install_terms(terms).is_ok());
  // Baseline taken after install_terms, so only writes caused by the refused acquisitions would
  // show up.
  const int writes = platform.writes;
  // One extra letter, empty, letter O in place of zero, and a trailing blank: none equals "2.0"
  // exactly.
  for (const char* version : {"2.0a", "", "2.O", "2.0 "}) {
    SCOPED_TRACE(version);
    const tarn::LeaseReply reply = fixture.pool.acquire_lease({"a", "l", "ip", "pc", version});
    EXPECT_EQ(reply.outcome, LeaseOutcome::kRefusedWrongVersion);
    EXPECT_EQ(reply.text, "WRONG VERSION");
  }
  // No refusal wrote anything, and the table stays empty.
  EXPECT_EQ(platform.writes, writes);
  EXPECT_TRUE(fixture.leases().empty());
  // Only the exact required version is granted.
  EXPECT_EQ(fixture.pool.acquire_lease({"a", "l", "ip", "pc", "2.0"}).outcome,
            LeaseOutcome::kGranted);
}

}  // namespace
}  // namespace tarn
