/*
 * Puts a parsed policy into words for the command line. describe_policy writes a header with the
 * counts of groups and rules, one line per group, and two lines per rule: its text, then its
 * meaning indented. Every piece passes through printable. describe_members sorts members by kind
 * in a fixed order, and member_text adds the bounds of IPv4 ranges.
 */
#include "report/policy_description.h"

#include <cstddef>

#include "log/printable.h"

namespace tarn {
namespace {

std::string tokens(std::size_t count) {
  // Only exactly one is singular, so 0 gives "0 tokens".
  return std::to_string(count) + (count == 1 ? " token" : " tokens");
}

std::string member_text(const Member& member) {
  // Only IPv4 address ranges wider than a single address (/32) get their first and last address
  // added in brackets; every other member prints its text alone.
  if (member.kind != HolderKind::kAddress || !member.range.base.v4 ||
      member.range.prefix_bits == 32) {
    return member.text;
  }
  return member.text + " (" + member.range.first_v4() + " to " + member.range.last_v4() + ")";
}

std::string meaning(const PolicyRule& rule) {
  const std::string who = describe_members(rule.who.members);
  switch (rule.kind) {
    case RuleKind::kReserve:
      return "keeps " + tokens(rule.count) + " for " + who +
             "; anyone else is refused a token that would leave fewer free tokens than the"
             " unused part of the reservation";
    case RuleKind::kMaxFor:
      return "at most " + tokens(rule.count) + " at once, all together, for " + who;
    case RuleKind::kMaxPer:
      return "each " + std::string(kind_word(rule.per)) + " holds at most " + tokens(rule.count) +
             " at once";
    case RuleKind::kAllow:
      return "only these may lease (a kind the allow lines name admits only what they name): " +
             who;
    case RuleKind::kDeny:
      // kDeny leaves the switch and reaches the return below, as would any kind the cases do not
      // name.
      break;
  }
  return "never granted a token: " + who;
}

}  // namespace

std::string describe_members(const std::vector<Member>& members) {
  std::string text;
  for (HolderKind kind : {HolderKind::kLogin, HolderKind::kComputer, HolderKind::kAddress,
                          HolderKind::kVersion}) {
    std::string names;
    std::size_t count = 0;
    for (const Member& member : members) {
      if (member.kind != kind) continue;
      // count++ is zero only for the first name, so commas go between names and never before the
      // first.
      names += (count++ ? ", " : "") + member_text(member);
    }
    if (count == 0) continue;
    // A kind with no members is skipped. The kind word is singular for one name and plural
    // otherwise, and "; " goes before every kind after the first.
    text += (text.empty() ? "" : "; ") + std::string(count == 1 ? kind_word(kind) : kind_plural(kind)) +
            " " + names;
  }
  return text;
}

std::string describe_policy(const Policy& policy) {
  std::string text = printable(policy.source) + ": " + std::to_string(policy.groups.size()) +
                     (policy.groups.size() == 1 ? " group, " : " groups, ") +
                     std::to_string(policy.rules.size()) +
                     (policy.rules.size() == 1 ? " rule\n" : " rules\n");
  for (const PolicyGroup& group : policy.groups) {
    text += "group " + printable(group.name) + " (line " + std::to_string(group.line) +
            "): " + printable(describe_members(group.members)) + "\n";
  }
  for (const PolicyRule& rule : policy.rules) {
    text += "line " + std::to_string(rule.line) + ": " + printable(rule.text) + "\n    " +
            printable(meaning(rule)) + "\n";
  }
  // A policy without rules still has its groups listed above this line.
  if (policy.rules.empty()) text += "no rules: everyone may lease while tokens are free\n";
  return text;
}

}  // namespace tarn
