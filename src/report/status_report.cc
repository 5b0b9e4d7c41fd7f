#include "report/status_report.h"

#include <algorithm>

#include "log/service_log.h"
#include "pool/pool_definition.h"
#include "report/console_formatter.h"
#include "report/html_formatter.h"
#include "report/version.h"

namespace tarn {

namespace {

constexpr const char kStatusPageCaption[] = "Status page: ";

constexpr const char kPageHead[] =
    "<meta http-equiv=\"refresh\" content=\"60\">"
    "<html><head>"
    "<link rel = \"icon\" href=\"data:,\">";
constexpr const char kTableHead[] =
    "<table border CELLSPACING=0 BORDERCOLOR=\"#061439\" "
    "style =\"font-family:Verdana;font-size:14px;\"><tr bgcolor=\"#7986AC\">"
    "<th>Token</th><th>Computer</th><th>IP</th><th>Login</th><th>App Version</th>"
    "<th>Expire at</th>"
    "</tr>";
constexpr const char kFooterOpen[] = "<p><span style = \"font-size:10px; \"><i>";
constexpr const char kFooterClose[] = "</i></span></p></body></html>";

// Appends a text that a client sent, escaped so that it can neither open
// markup nor leave an attribute. The text ends at its first NUL, as it always
// did when the cells were formatted with "%s".
void append_escaped(std::string& out, const char* text) {
  for (; *text != '\0'; ++text) {
    switch (*text) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *text;
    }
  }
}

void append_cell(std::string& row, const char* text) {
  row += "<td>";
  append_escaped(row, text);
  row += "</td>";
}

// In use and remaining; remaining goes below zero when the capacity was
// lowered under the number of records held, and then shows its sign.
std::string count_line(const PoolSnapshot& pool) {
  return std::to_string(pool.in_use()) + " token(s)  in use, remaining " +
         std::to_string(pool.remaining()) + ".";
}

std::string status_page_address(const ServerInfo& server) {
  const std::string host =
      server.host_address == kAnyAddress ? "localhost" : server.host_address;
  return "http://" + host + ":" + std::to_string(server.port);
}

}  // namespace

void render_report(Formatter& formatter, const ServerInfo& server,
                   const PoolTerms& terms, Platform& platform) {
  const PoolDefinition& definition = pool_definition();
  formatter.write_title(report_title(server));
  formatter.write_section("Floating Token Server");
  formatter.write_pair("Version: ", kVersionText);
  formatter.write_pair("Started at: ", time_text(platform, server.started_at));
  formatter.write_section("Managed Software");
  formatter.write_pair("Name: ", definition.managed_software_name);
  formatter.write_pair("Token type: ", token_type_name(definition.token_type));
  formatter.write_pair("Token count: ", std::to_string(terms.token_count));
  const std::string maintenance = time_text(platform, terms.maintenance_until);
  if (terms.maintenance_until >= platform.now()) {
    formatter.write_good("Maintenance until: ", maintenance);
  } else {
    formatter.write_bad("Maintenance until: ", maintenance);
  }
}

std::string report_title(const ServerInfo& server) {
  std::string title = kEventSourceName;
  title += " - ";
  title += pool_definition().managed_software_name;
  if (!server.second_text.empty()) {
    title += " - ";
    title += server.second_text;
  }
  title += '\n';
  // ASCII letters only, as toupper does in the "C" locale, whatever locale a
  // library may have set.
  for (char& c : title) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return title;
}

std::string table_row(const TokenRecord& record, Platform& platform) {
  // Rows grow as needed: a row cut to a fixed length could split an entity.
  std::string row;
  const char* id_end = std::find(record.token_id, record.token_id + 8, '\0');
  append_cell(row, std::string(record.token_id, id_end).c_str());
  append_cell(row, record.computer.c_str());
  append_cell(row, record.ip.c_str());
  append_cell(row, record.login.c_str());
  append_cell(row, record.app_version.c_str());
  row += "<td>";
  row += time_text(platform, record.expire_time);
  row += "</td>";
  return row;
}

std::string status_page(const ServerInfo& server, const PoolSnapshot& pool,
                        Platform& platform) {
  HtmlFormatter formatter;
  render_report(formatter, server, pool.terms, platform);
  formatter.write_section("Status");
  formatter.write_line(count_line(pool));

  std::string page = kPageHead;
  page += formatter.text();
  if (!pool.leases.empty()) {
    page.reserve(page.size() + 200 * pool.leases.size() + 512);
    page += kTableHead;
    for (const TokenRecord& record : pool.leases) {
      // Nothing but cells inside a row: a browser moves anything else in a
      // table (a "<br>" once stood here) above the table, pushing it down by
      // a line per lease.
      page += "<tr>";
      page += table_row(record, platform);
      page += "</tr>";
    }
    page += "</table>";
  }
  page += "<br>";
  page += kFooterOpen;
  page += time_text(platform, platform.now());
  page += " - ";
  page += kFooterText;
  page += kFooterClose;
  return page;
}

void print_status(Console& console, const ServerInfo& server,
                  const PoolTerms& terms, Platform& platform) {
  ConsoleFormatter formatter(console);
  render_report(formatter, server, terms, platform);
  formatter.write_pair(kStatusPageCaption, status_page_address(server));
  console.end_line();
  console.write(kFooterText);
  console.end_line();
}

}  // namespace tarn
