/*
 * Checks the policy parser on five fronts: a sample text is read into groups and rules with their
 * lines and texts, and bad lines are refused with a message giving source, line and reason. An
 * empty policy yields no groups or rules, and a file on disk is read with its path in each error.
 * A group must be defined before it is used. A group named inside another is copied in as its
 * members rather than kept as a name.
 */
#include "pool/policy_text.h"

#include <string>

#include <gtest/gtest.h>

#include "fakes/temp_state_dir.h"

namespace {

constexpr const char kOffice[] =
    "\xEF\xBB\xBF# Who may use the tokens at the office\r\n"
    "group analysts = login ann bob, carol   # the finance team\r\n"
    "Group buildfarm = computers BUILD-* ci?\n"
    "group analysts = login dave\n"
    "group office = group analysts address 10.0.0.0/8 2001:db8::/32\n"
    "\n"
    "RESERVE 2 for group analysts\n"
    "max 1 per login\n"
    "max 3 for group BuildFarm\n"
    "deny address 10.9.0.0/16\n"
    "allow groups office buildfarm, version 5.*\n"
    "deny login guest#1\n";

TEST(PolicyTextTest, ReadsGroupsAndRules) {
  tarn::Policy policy;
  std::string error;
  ASSERT_TRUE(tarn::parse_policy("office.policy", kOffice, &policy, &error)) << error;
  EXPECT_EQ(policy.source, "office.policy");
  // The raw text is kept unchanged, byte-order mark and CR bytes included, beside the parsed form.
  EXPECT_EQ(policy.text, kOffice);

  ASSERT_EQ(policy.groups.size(), 3u);
  EXPECT_EQ(policy.groups[0].name, "analysts");
  EXPECT_EQ(policy.groups[0].line, 2);
  ASSERT_EQ(policy.groups[0].members.size(), 4u);  // the second line added dave
  EXPECT_EQ(policy.groups[0].members[3].text, "dave");
  EXPECT_EQ(policy.groups[1].members[1].text, "ci?");
  EXPECT_EQ(policy.groups[1].members[1].kind, tarn::HolderKind::kComputer);
  // office names group analysts and two ranges; its 6 members are analysts' 4 followed by the 2
  // ranges, so the last one is an address.
  ASSERT_EQ(policy.groups[2].members.size(), 6u);
  EXPECT_EQ(policy.groups[2].members[5].kind, tarn::HolderKind::kAddress);

  ASSERT_EQ(policy.rules.size(), 6u);
  const tarn::PolicyRule& reserve = policy.rules[0];
  EXPECT_EQ(reserve.kind, tarn::RuleKind::kReserve);
  EXPECT_EQ(reserve.line, 7);
  EXPECT_EQ(reserve.text, "RESERVE 2 for group analysts");
  EXPECT_EQ(reserve.count, 2u);
  EXPECT_EQ(reserve.who.members.size(), 4u);
  EXPECT_EQ(policy.rules[1].kind, tarn::RuleKind::kMaxPer);
  EXPECT_EQ(policy.rules[1].per, tarn::HolderKind::kLogin);
  EXPECT_EQ(policy.rules[2].kind, tarn::RuleKind::kMaxFor);
  EXPECT_EQ(policy.rules[2].who.members.size(), 2u);  // group names ignore case
  EXPECT_EQ(policy.rules[3].kind, tarn::RuleKind::kDeny);
  const tarn::PolicyRule& allow = policy.rules[4];
  EXPECT_EQ(allow.kind, tarn::RuleKind::kAllow);
  // allow names two groups and a version: office's 6, buildfarm's 2 and 5.* make 9 members.
  EXPECT_EQ(allow.who.members.size(), 9u);
  EXPECT_TRUE(allow.who.names(tarn::HolderKind::kVersion));
  // A "#" inside a word is part of the name; one after a blank starts a comment.
  EXPECT_EQ(policy.rules[5].who.members[0].text, "guest#1");
}

// Each bad text must fail and give exactly this message, so rewording an error means changing
// these strings too. Counts run from 0 to 2147483647, and a group used before its definition is
// unknown even when a later line defines it. A kind word such as login must be followed by a name,
// not by another kind word.
TEST(PolicyTextTest, RefusesNamingFileLineAndReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"reserve 2 for group analyst\n",
       "p:1: unknown group 'analyst' (define it above with 'group analyst = ...')"},
      {"reserve 2 for group later\ngroup later = login a\n",
       "p:1: unknown group 'later' (define it above with 'group later = ...')"},
      {"# fine\nmax -1 per login\n", "p:2: the count '-1' is negative"},
      {"reserve two for login ann\n",
       "p:1: 'two' is not a count (expected a whole number from 0 to 2147483647)"},
      {"max 2147483648 for login ann\n",
       "p:1: '2147483648' is not a count (expected a whole number from 0 to 2147483647)"},
      {"deny address 10.0.0.0/33\n",
       "p:1: bad address or range '10.0.0.0/33': '/33' is not a prefix length of an IPv4 "
       "address (0 to 32)"},
      {"allow address 10.0.0.300\n",
       "p:1: bad address or range '10.0.0.300': '10.0.0.300' is not an IPv4 or IPv6 address"},
      {"reserv 2 for login ann\n",
       "p:1: unknown keyword 'reserv' (a line starts with group, reserve, max, allow or deny)"},
      {"reserve 2 login ann\n",
       "p:1: expected 'for' after the count, as in 'reserve 2 for group analysts'"},
      {"reserve 2\n", "p:1: expected 'for' after the count, as in 'reserve 2 for group analysts'"},
      {"reserve\n", "p:1: 'reserve' needs a count, as in 'reserve 2 for group analysts'"},
      {"reserve 2 for\n",
       "p:1: 'reserve' needs whom it is for, as in 'reserve 2 for group analysts'"},
      {"max 1 per user\n",
       "p:1: expected login, computer or address after 'per', as in 'max 1 per login'"},
      {"max 1 per version\n",
       "p:1: expected login, computer or address after 'per', as in 'max 1 per login'"},
      {"deny ann\n", "p:1: expected login, computer, address, version or group before 'ann'"},
      {"deny login\n", "p:1: 'login' names nobody"},
      {"deny login computer pc1\n", "p:1: 'login' names nobody"},
      {"allow\n", "p:1: 'allow' needs whom it names, as in 'allow login ann'"},
      {"group = login ann\n",
       "p:1: a group needs one name of letters, digits, '-', '_' or '.' before '='"},
      {"group a b = login ann\n",
       "p:1: a group needs one name of letters, digits, '-', '_' or '.' before '='"},
      {"group a login ann\n",
       "p:1: expected 'group NAME = ...', as in 'group analysts = login ann bob'"},
      {"group a =\n", "p:1: group 'a' names nobody after '='"},
      {"group a = login x\ngroup a = group a\n", "p:2: group 'a' cannot contain itself"},
      {"deny login a\n\ndeny login b\0c\n", "p:3: NUL byte in the line"},
  };
  for (const Case& c : cases) {
    tarn::Policy policy;
    policy.source = "untouched";
    std::string error;
    const std::string text(c.text, std::char_traits<char>::length(c.text) +
                                       (std::string(c.error).find("NUL") != std::string::npos ? 4 : 0));
    EXPECT_FALSE(tarn::parse_policy("p", text, &policy, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    // A refused parse writes nothing into the policy, checked here on its source.
    EXPECT_EQ(policy.source, "untouched");
  }
}

TEST(PolicyTextTest, AnEmptyPolicyHasNoRules) {
  tarn::Policy policy;
  std::string error;
  ASSERT_TRUE(tarn::parse_policy("p", "# nothing yet\n\n", &policy, &error));
  EXPECT_TRUE(policy.rules.empty());
  EXPECT_TRUE(policy.groups.empty());
}

// read_policy_file puts the path in front of each error, both for a line that fails to parse and
// for a file that cannot be opened.
TEST(PolicyTextTest, ReadsAFileAndRefusesWhatIsNotOne) {
  TempStateDir dir;
  const std::string path = dir.root() + "/office.policy";
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("max 1 per login\nmax x per login\n", file);
    std::fclose(file);
  }
  tarn::Policy policy;
  std::string error;
  EXPECT_FALSE(tarn::read_policy_file(path, &policy, &error));
  EXPECT_EQ(error, path + ":2: 'x' is not a count (expected a whole number from 0 to 2147483647)");
  EXPECT_FALSE(tarn::read_policy_file(dir.root() + "/missing", &policy, &error));
  EXPECT_EQ(error, dir.root() + "/missing: cannot be read");
}

}  // namespace
