/*
 * Appends the policy card to a dashboard page. The card shows the rule count, then one row per
 * rule that policy_use counts, with its use now, then a row for each allow and deny rule.
 * append_row escapes the rule text and the use text before they go into the page.
 */
#include "report/policy_card.h"

#include <vector>

#include "pool/policy_use.h"
#include "report/html_text.h"

namespace tarn {
namespace {

std::string use_text(const RuleUse& use) {
  const PolicyRule& rule = *use.rule;
  const std::string of = std::to_string(use.in_use) + " of " + std::to_string(rule.count);
  switch (rule.kind) {
    case RuleKind::kReserve:
      return of + " reserved in use";
    case RuleKind::kMaxPer:
      // For a per-holder limit the holder's name is shown: in_use 2, count 3 and holder ann read
      // "at most 2 of 3 (ann)".
      if (use.in_use == 0) return "none held";
      return "at most " + of + " (" + use.holder + ")";
    default:
      break;
  }
  return of + " in use";
}

void append_row(std::string& page, const PolicyRule& rule, const std::string& use, bool full) {
  page += "<tr><td>" + std::to_string(rule.line) + "</td><td>";
  append_html(page, rule.text);
  page += full ? "</td><td class=\"bad\">" : "</td><td>";
  append_html(page, use);
  page += "</td></tr>";
}

}  // namespace

void append_policy_card(std::string& page, const PoolSnapshot& pool) {
  if (!pool.policy) return;
  page += "<div class=\"card\"><h2>Policy (" + std::to_string(pool.policy->rules.size()) +
          " rules)</h2>";
  if (pool.policy->rules.empty()) {
    page += "<p class=\"empty\">No rules: everyone may lease while tokens are free.</p></div>";
    return;
  }
  page += "<div class=\"scroll\"><table><thead><tr><th>Line</th><th>Rule</th><th>Now</th>"
          "</tr></thead><tbody>";
  const std::vector<RuleUse> uses = policy_use(pool.policy, pool.leases);
  for (const RuleUse& use : uses) {
    // Reservations are never marked. Any other counted rule gets class bad once its use reaches
    // the count, for example 3 of 3.
    const bool at_limit = use.rule->kind != RuleKind::kReserve && use.in_use >= use.rule->count;
    append_row(page, *use.rule, use_text(use), at_limit);
  }
  for (const PolicyRule& rule : pool.policy->rules) {
    // Allow and deny rules get an empty Now cell and are never marked.
    if (rule.kind == RuleKind::kAllow || rule.kind == RuleKind::kDeny) append_row(page, rule, "", false);
  }
  page += "</tbody></table></div></div>";
}

}  // namespace tarn
