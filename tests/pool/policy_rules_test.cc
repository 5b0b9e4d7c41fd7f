// The administrator's policy applied by the pool: every rule against the
// leases held, through the grant rule that both stores run.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/pool.h"
#include "pool/policy_text.h"

namespace {

// Start time set on the fake clock before each pool loads, so grants and expiry run from a known
// second.
constexpr int64_t kT0 = 1700000000;

// One lease request. Brace lists such as {"a", "ann"} set only id and login and take the defaults
// below, so requests differ just in what a case names.
struct Ask {
  const char* id;
  const char* login;
  const char* computer = "PC";
  const char* ip = "10.0.0.1";
  const char* version = "5.1";
};

// Keeps a copy of the most recent lease event, which the tests read for the kind, line and text of
// the rule that refused.
class LastEvent : public tarn::LeaseObserver {
 public:
  void on_lease_event(const tarn::LeaseEvent& event) override { last = event; }
  tarn::LeaseEvent last;
};

// A fresh pool for each case. Members are built in declaration order, so the platform exists
// before its state store and the store before the pool that reads it. The observer is added in the
// body, once all members exist.
struct PolicyPool {
  explicit PolicyPool(int tokens) : state(platform.open_state_store("pool")), store(*state, log), pool(store, platform) {
    platform.clock.set(kT0);
    EXPECT_TRUE(store.load().is_ok());
    tarn::PoolTerms terms;
    terms.token_count = tokens;
    EXPECT_TRUE(pool.install_terms(terms).is_ok());
    pool.add_observer(&events);
  }
  // Parses the text as a whole policy and installs it; a parse error fails the test with the
  // parser's message. Rule lines count comments and blank lines.
  void set_policy(const std::string& text) {
    auto policy = std::make_shared<tarn::Policy>();
    std::string error;
    ASSERT_TRUE(tarn::parse_policy("office.policy", text, policy.get(), &error)) << error;
    pool.set_policy(policy);
  }
  // Passes the fields as id, login, address, computer, version, an order unlike Ask's own, so a
  // new field must go in the matching slot.
  tarn::LeaseReply ask(const Ask& a) {
    return pool.acquire_lease({a.id, a.login, a.ip, a.computer, a.version});
  }

  tarn::FakePlatform platform;
  RecordingLog log;
  std::unique_ptr<tarn::StateStore> state;
  tarn::EmbeddedStore store;
  tarn::Pool pool;
  LastEvent events;
};

// Outcome codes for a case: 0 and -1 cannot clash with a refusing rule's line, which starts at 1.
constexpr int kGranted = 0;
constexpr int kPoolFull = -1;

TEST(PolicyRulesTest, EachRuleAgainstTheLeasesHeld) {
  struct Case {
    const char* name;
    int tokens;
    const char* policy;
    std::vector<Ask> held;  // granted before the request, under the policy
    Ask ask;
    int outcome;  // kGranted, kPoolFull, or the line of the rule that refuses
  };
  const char* kAnalysts = "group analysts = login ann bob\nreserve 2 for group analysts\n";
  const char* kOverlap =
      "group analysts = login ann bob\ngroup leads = login ann dave\n"
      "reserve 1 for group analysts\nreserve 1 for group leads\n";
  const Case cases[] = {
      {"reserve: the last free tokens are kept", 3, kAnalysts, {{"z", "zoe"}}, {"c", "carl"}, 2},
      {"reserve: its members take them", 3, kAnalysts, {{"z", "zoe"}}, {"a", "ann"}, kGranted},
      {"reserve: one used, one kept", 3, kAnalysts, {{"a", "ann"}}, {"c", "carl"}, kGranted},
      {"reserve: used up, the rest is free", 3, kAnalysts, {{"a", "ann"}, {"b", "bob"}},
       {"c", "carl"}, kGranted},
      // Uncounted, ANN's lease would leave 2 kept back and 1 free after the grant.
      {"reserve: a member's lease counts, whatever the case of the login", 4, kAnalysts,
       {{"z", "zoe"}, {"a", "ANN"}}, {"c", "carl"}, kGranted},
      {"overlap: both kept back", 4, kOverlap, {{"z", "zoe"}}, {"e", "eve"}, kGranted},
      {"overlap: fewer free than both keep", 4, kOverlap, {{"z", "zoe"}, {"e", "eve"}},
       {"f", "fay"}, 3},
      {"overlap: one member of both takes a token", 4, kOverlap, {{"z", "zoe"}, {"e", "eve"}},
       {"a", "ann"}, kGranted},
      {"overlap: only the other group's part counts", 4, kOverlap, {{"z", "zoe"}, {"e", "eve"}},
       {"b", "bob"}, kGranted},
      {"overlap: a lease of both uses both", 4, kOverlap, {{"z", "zoe"}, {"a", "ann"}},
       {"f", "fay"}, kGranted},
      {"reserve larger than the pool: others get nothing", 2, "reserve 5 for login ann\n", {},
       {"b", "bob"}, 1},
      {"reserve larger than the pool: its member leases", 2, "reserve 5 for login ann\n",
       {{"a1", "ann"}}, {"a2", "ann"}, kGranted},
      {"reserve larger than the pool: then full", 2, "reserve 5 for login ann\n",
       {{"a1", "ann"}, {"a2", "ann"}}, {"a3", "ann"}, kPoolFull},
      {"max per login", 5, "max 1 per login\n", {{"a1", "ann"}}, {"a2", "Ann"}, 1},
      {"max per login: others lease", 5, "max 1 per login\n", {{"a1", "ann"}}, {"b", "bob"},
       kGranted},
      {"max per computer", 5, "max 2 per computer\n", {{"1", "ann", "ws-7"}, {"2", "bob", "WS-7"}},
       {"3", "carl", "Ws-7"}, 1},
      {"max per address", 5, "max 1 per address\n", {{"1", "ann", "a", "10.0.0.5"}},
       {"2", "bob", "b", "10.0.0.5"}, 1},
      {"max for a group", 5, "group buildfarm = computer BUILD-*\nmax 2 for group buildfarm\n",
       {{"1", "ci", "BUILD-1"}, {"2", "ci", "build-2"}}, {"3", "ci", "BUILD-3"}, 2},
      {"max for a group: others lease", 5,
       "group buildfarm = computer BUILD-*\nmax 2 for group buildfarm\n",
       {{"1", "ci", "BUILD-1"}, {"2", "ci", "build-2"}}, {"3", "ann", "PC-3"}, kGranted},
      {"max 0 is a ban", 5, "max 0 for login ann\n", {}, {"a", "ann"}, 1},
      {"deny login", 5, "deny login guest\n", {}, {"g", "GUEST"}, 1},
      {"deny login: others lease", 5, "deny login guest\n", {}, {"a", "ann"}, kGranted},
      {"deny computer pattern", 5, "deny computer KIOSK-?\n", {}, {"k", "ann", "kiosk-1"}, 1},
      {"deny computer pattern: one character only", 5, "deny computer KIOSK-?\n", {},
       {"k", "ann", "KIOSK-10"}, kGranted},
      {"deny address range", 5, "# guests\ndeny address 10.9.0.0/16\n", {},
       {"g", "ann", "PC", "10.9.3.4"}, 2},
      {"deny address range: dual-stack form", 5, "deny address 10.9.0.0/16\n", {},
       {"g", "ann", "PC", "::ffff:10.9.3.4"}, 1},
      {"deny address range: outside", 5, "deny address 10.9.0.0/16\n", {},
       {"g", "ann", "PC", "10.10.0.1"}, kGranted},
      {"deny IPv6 range", 5, "deny address 2001:db8::/32\n", {},
       {"g", "ann", "PC", "2001:db8::5"}, 1},
      {"allow login", 5, "allow login ann bob\n", {}, {"c", "carl"}, 1},
      {"allow login: named", 5, "allow login ann bob\n", {}, {"b", "bob"}, kGranted},
      {"allow two kinds: both must admit", 5, "allow login ann\nallow address 10.0.0.0/8\n", {},
       {"a", "ann", "PC", "192.168.1.1"}, 2},
      {"allow two kinds: admitted", 5, "allow login ann\nallow address 10.0.0.0/8\n", {},
       {"a", "ann", "PC", "10.1.1.1"}, kGranted},
      {"allow computer", 5, "allow computer PC-*\n", {}, {"a", "ann", "LAPTOP-1"}, 1},
      {"allow version", 5, "allow version 5.*\n", {}, {"a", "ann", "PC", "10.0.0.1", "4.9"}, 1},
      {"allow version: named", 5, "allow version 5.*\n", {}, {"a", "ann", "PC", "10.0.0.1", "5.2"},
       kGranted},
      {"deny version", 5, "deny version 5.0\n", {}, {"a", "ann", "PC", "10.0.0.1", "5.0"}, 1},
      {"deny before allow", 5, "allow login ann\ndeny address 10.9.0.0/16\n", {},
       {"a", "ann", "PC", "10.9.1.1"}, 2},
      {"a full pool stays full", 1, "allow login ann\n", {{"a1", "ann"}}, {"b", "bob"},
       kPoolFull},
  };
  // The last cases fix the order of checks: a full pool is refused as full before any rule is
  // looked at, and a deny refuses even a login an earlier allow line admits. Logins, computer
  // names and patterns match without regard to case, and an IPv4 range also matches the ::ffff:
  // form of an address.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PolicyPool f(c.tokens);
    f.set_policy(c.policy);
    for (const Ask& held : c.held) {
      // Held leases must be granted under the same policy, so each case starts from the state its
      // name describes.
      ASSERT_EQ(f.ask(held).outcome, tarn::LeaseOutcome::kGranted) << held.id;
    }
    const tarn::LeaseReply reply = f.ask(c.ask);
    if (c.outcome == kGranted) {
      EXPECT_EQ(reply.outcome, tarn::LeaseOutcome::kGranted);
      continue;
    }
    // Every refusal shares one reply text, so only the outcome and the observer's event tell a
    // full pool from a policy refusal, and which rule refused.
    EXPECT_EQ(reply.text, "NO TOKEN");  // the protocol's refusal, whatever refused it
    if (c.outcome == kPoolFull) {
      EXPECT_EQ(reply.outcome, tarn::LeaseOutcome::kRefusedPoolFull);
      continue;
    }
    EXPECT_EQ(reply.outcome, tarn::LeaseOutcome::kRefusedPolicy);
    EXPECT_EQ(f.events.last.kind, tarn::LeaseEventKind::kRefusedPolicy);
    EXPECT_EQ(f.events.last.rule_line, c.outcome);
  }
}

// A policy governs new grants only: three leases granted with no policy all renew under one that
// would refuse two of them, and still count against it.
TEST(PolicyRulesTest, HeldLeasesStayAndRenewUnderANewPolicy) {
  PolicyPool f(5);
  const std::string a1 = f.ask({"a1", "ann"}).text;
  const std::string a2 = f.ask({"a2", "ann"}).text;
  const std::string g = f.ask({"g", "guest"}).text;
  f.set_policy("max 1 per login\ndeny login guest\n");
  for (const std::string& held : {a1, a2, g}) {
    EXPECT_EQ(f.pool.renew_lease(held).outcome, tarn::LeaseOutcome::kRenewed) << held;
  }
  tarn::PoolSnapshot snapshot;
  ASSERT_TRUE(f.pool.snapshot(&snapshot).is_ok());
  EXPECT_EQ(snapshot.in_use(), 3u);
  // New grants follow the rules; they also count the leases held before.
  EXPECT_EQ(f.ask({"a3", "ann"}).outcome, tarn::LeaseOutcome::kRefusedPolicy);
  EXPECT_EQ(f.events.last.rule_text, "max 1 per login");
  EXPECT_EQ(f.ask({"g2", "guest"}).outcome, tarn::LeaseOutcome::kRefusedPolicy);
  EXPECT_EQ(f.events.last.rule_line, 2);
  // Released, ann's leases make room for her again; a policy removed grants again.
  EXPECT_EQ(f.pool.release_lease(a1, "10.0.0.1").outcome, tarn::LeaseOutcome::kReleased);
  EXPECT_EQ(f.pool.release_lease(a2, "10.0.0.1").outcome, tarn::LeaseOutcome::kReleased);
  EXPECT_EQ(f.ask({"a3", "ann"}).outcome, tarn::LeaseOutcome::kGranted);
  // Null removes the policy, so the guest refused above is granted.
  f.pool.set_policy(nullptr);
  EXPECT_EQ(f.ask({"g2", "guest"}).outcome, tarn::LeaseOutcome::kGranted);
}

// Expired leases drop out of the per-login count: bob's second request is refused while his first
// lease lives and granted once the clock passes two hours and a second.
TEST(PolicyRulesTest, ExpiredLeasesLeaveTheCounts) {
  PolicyPool f(5);
  f.set_policy("max 1 per login\nreserve 3 for login ann\n");
  ASSERT_EQ(f.ask({"b1", "bob"}).outcome, tarn::LeaseOutcome::kGranted);
  EXPECT_EQ(f.ask({"b2", "bob"}).outcome, tarn::LeaseOutcome::kRefusedPolicy);
  f.platform.clock.advance(2 * 3600 + 1);  // bob's lease ran out
  EXPECT_EQ(f.ask({"b2", "bob"}).outcome, tarn::LeaseOutcome::kGranted);
  // Asking again under the held id gives that lease up first.
  EXPECT_EQ(f.ask({"b2", "bob"}).outcome, tarn::LeaseOutcome::kGranted);
}

}  // namespace
