/*
 * Builds the HTML of the usage card and appends it to a page string. append_use_card writes notes
 * on what the usage log could not give, then a login table of at most kUseCardLogins rows with a
 * line counting the rest, then a table of every group with a legend. Each row's name is escaped
 * through append_html; the numbers are formatted here. A table that reports empty adds nothing at
 * all.
 */
#include "report/use_card.h"

#include <cstdio>

#include "report/html_text.h"

namespace tarn {
namespace {

std::string hours_text(const UseRow& row) {
  char buffer[32];
  // One decimal place, so 5400 held seconds print as 1.5; held_seconds is an int64_t, so the
  // figure has at most 16 integer digits and fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.1f", row.token_hours());
  return buffer;
}

void append_rows(std::string& page, const char* first_heading, const std::vector<UseRow>& rows,
                 std::size_t most) {
  page += "<div class=\"scroll\"><table><thead><tr><th>";
  page += first_heading;
  page += "</th><th>Token-hours</th><th>Most at once</th><th>Refused</th></tr></thead><tbody>";
  // Stops after `most` rows and keeps the given order, so the caller's sorting decides which
  // logins are shown.
  for (std::size_t i = 0; i < rows.size() && i < most; ++i) {
    const UseRow& row = rows[i];
    page += "<tr><td>";
    // Only the name is escaped: the other cells come from to_string or snprintf and hold only
    // digits, a sign or a point.
    append_html(page, row.name);
    // A nonzero refusal count gives the cell the class "bad"; zero leaves it plain.
    page += "</td><td>" + hours_text(row) + "</td><td>" + std::to_string(row.peak) + "</td><td" +
            (row.refused ? " class=\"bad\">" : ">") + std::to_string(row.refused) + "</td></tr>";
  }
  page += "</tbody></table></div>";
}

// What the usage log could not give, said above the tables.
void append_log_notes(std::string& page, const UseTable& table) {
  // The error text is escaped together with the sentence around it.
  if (!table.read_error.empty()) {
    page += "<p class=\"bad\">";
    append_html(page, "Part of the usage log could not be read (" + table.read_error +
                          "): the figures miss its entries.");
    page += "</p>";
  }
  // One line gives "1 line", any other count "lines".
  if (table.unreadable_lines > 0) {
    page += "<p class=\"bad\">";
    append_html(page, std::to_string(table.unreadable_lines) +
                          (table.unreadable_lines == 1 ? " line" : " lines") +
                          " of the usage log could not be read (damaged or cut off): the "
                          "figures miss them.");
    page += "</p>";
  }
}

}  // namespace

void append_use_card(std::string& page, const UseTable& table) {
  // empty() is false when the log had errors, so a card holding only the notes can still appear.
  if (table.empty()) return;
  page += "<div class=\"card\"><h2>Who used the tokens, last 30 days</h2>";
  append_log_notes(page, table);
  // With no login rows but with groups, the empty notice is followed by the group table.
  if (table.logins.empty()) {
    page += "<p class=\"empty\">No token held and no request refused in the last 30 days.</p>";
  } else {
    append_rows(page, "Login", table.logins, kUseCardLogins);
    // With 57 logins, 50 rows are shown and the legend says "7 more logins".
    if (table.logins.size() > kUseCardLogins) {
      page += "<p class=\"legend\">" + std::to_string(table.logins.size() - kUseCardLogins) +
              " more logins with less use: GET /api/v1/usage lists them all.</p>";
    }
  }
  if (!table.groups.empty()) {
    // Groups are never cut: `most` is their full count.
    append_rows(page, "Group of the policy", table.groups, table.groups.size());
    page += "<p class=\"legend\">A group counts the leases of every login, computer, address "
            "and version it names; a login in two groups counts in both, one in none only "
            "above.</p>";
  }
  page += "</div>";
}

}  // namespace tarn
