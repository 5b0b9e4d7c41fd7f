/*
 * Builds the dashboard as one HTML string, which the helpers below extend in place, in a fixed
 * order. That order is: the head with the embedded style and a 60-second refresh, a header with
 * the software name and version, six tiles, three chart cards built from the usage buckets, the
 * policy and use cards, the lease table, and a footer. Times shown as text use the platform's
 * local time. Chart periods and ticks are cut from UTC RFC 3339 text. Names, logins and other
 * texts pass through append_html or html, while numbers and fixed markup are appended as they are.
 */
#include "report/dashboard.h"

#include <algorithm>
#include <ctime>

#include "pool/pool_definition.h"
#include "report/bar_chart.h"
#include "report/html_text.h"
#include "report/policy_card.h"
#include "report/use_card.h"
#include "usage/utc_time.h"
#include "report/version.h"

namespace tarn {
namespace {

// Large type on wide (wall) screens, one column on phones; colours with
// enough contrast at a distance.
constexpr const char kStyle[] = R"(<style>
:root{color-scheme:light;--ink:#1b2333;--muted:#5b6474;--line:#d7dbe3;--card:#fff;--bg:#eef1f6;--bar:#3d6fd8;--peak:#173f99;--deny:#c2410c;--cap:#b42318;--ok:#067647}
*{box-sizing:border-box}
html{font-size:16px}
@media (min-width:1600px){html{font-size:21px}}
@media (min-width:2400px){html{font-size:28px}}
body{margin:0;padding:1rem;font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",Arial,sans-serif;background:var(--bg);color:var(--ink);line-height:1.35}
h1{font-size:1.5rem;margin:0 0 .2rem}
h2{font-size:1.05rem;margin:0 0 .5rem}
.sub{color:var(--muted);margin:0 0 1rem}
.tiles{display:grid;grid-template-columns:repeat(auto-fit,minmax(9.5rem,1fr));gap:.75rem;margin-bottom:1rem}
.tile,.card{background:var(--card);border:1px solid var(--line);border-radius:.6rem;padding:.75rem 1rem}
.tile .k{color:var(--muted);font-size:.85rem}
.tile .v{font-size:1.9rem;font-weight:700;font-variant-numeric:tabular-nums}
.tile .v small{font-size:1rem;font-weight:400;color:var(--muted)}
.good{color:var(--ok)}.bad{color:var(--cap)}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(100%,26rem),1fr));gap:.75rem;margin-bottom:1rem}
svg.chart{width:100%;height:auto;display:block}
.chart text{font-size:16px;fill:var(--muted);font-family:inherit}
.chart .peak-label{font-size:18px;fill:var(--ink);font-weight:600}
.chart .grid{stroke:var(--line);stroke-width:1}
.chart .axis{stroke:var(--muted);stroke-width:1}
.chart .capacity{stroke:var(--cap);stroke-width:2;stroke-dasharray:6 4}
.chart .bar{fill:var(--bar)}.chart .bar.peak{fill:var(--peak)}
.denials .bar{fill:var(--deny)}.denials .bar.peak{fill:#9a3412}
.legend{color:var(--muted);font-size:.8rem;margin:.3rem 0 0}
.legend .cap{color:var(--cap);font-weight:600}
.scroll{overflow-x:auto}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{text-align:left;padding:.35rem .6rem;border-bottom:1px solid var(--line);white-space:nowrap}
th{background:#e3e8f2;position:sticky;top:0}
tbody tr:nth-child(even){background:#f7f8fb}
.empty{color:var(--muted)}
footer{color:var(--muted);font-size:.8rem;margin-top:1rem}
</style>)";

// Local time of the server, "2026-12-12 14:05", or "?" when it cannot be
// converted.
std::string local_text(Platform& platform, int64_t t) {
  std::tm local{};
  // When the platform cannot convert the time, the zeroed tm is never formatted.
  if (!platform.local_time(t, &local)) return "?";
  char buffer[64];
  // strftime returns 0 when the text does not fit the buffer, and that case also gives "?".
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
  return length ? std::string(buffer, length) : "?";
}

// value_html is appended unescaped, so callers may include markup such as "<small>" and must
// escape any text in it themselves, as the maintenance tile does with html(). An empty value_class
// leaves the class as "v ".
void tile(std::string& page, const std::string& key, const std::string& value_html,
          const char* value_class = "") {
  page += "<div class=\"tile\"><div class=\"k\">";
  append_html(page, key);
  page += "</div><div class=\"v ";
  page += value_class;
  page += "\">";
  page += value_html;
  page += "</div></div>";
}

// A chart of `buckets`, by hour (ticks at 00:00 and 12:00 UTC) or by day
// (every 15 days from the first), of their peaks or their denials.
BarChart chart_of(const std::vector<UsageBucket>& buckets, bool hourly, bool denials,
                  int64_t capacity) {
  BarChart chart;
  chart.unit = denials ? "denied" : "in use";
  chart.none = denials ? "None denied" : "No token used";
  chart.capacity = capacity;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const UsageBucket& b = buckets[i];
    // Denial charts take each bucket's denial count, and the other charts take its peak of tokens
    // in use.
    chart.values.push_back(denials ? b.denials : static_cast<uint64_t>(b.peak));
    // The substrings rely on the RFC 3339 layout. Offsets 0 to 9 hold the date, 11 to 15 the hour
    // and minute, and 5 to 9 the month and day. An hourly period therefore reads as the date, a
    // space and the hour and minute.
    const std::string when = rfc3339_utc(b.start);
    chart.periods.push_back(hourly ? when.substr(0, 10) + " " + when.substr(11, 5)
                                   : when.substr(0, 10));
    // Taken mod 24 as the hour of the day, this gives two labels per day. Hour 0 shows the month
    // and day, and hour 12 shows the time.
    const int64_t hour = period_index(b.start, 3600) % 24;
    std::string tick;
    if (hourly && hour % 12 == 0) tick = hour == 0 ? when.substr(5, 5) : when.substr(11, 5);
    // Daily labels fall on buckets 0, 15, 30 and so on, which is six labels over 90 days.
    if (!hourly && i % 15 == 0) tick = when.substr(5, 5);
    chart.ticks.push_back(tick);
  }
  return chart;
}

void chart_card(std::string& page, const char* title, const char* css_class, BarChart chart,
                const char* legend) {
  // The chart arrives by value so its caption can be set here. The SVG's aria-label then matches
  // the card's heading.
  chart.caption = title;
  page += "<div class=\"card ";
  page += css_class;
  page += "\"><h2>";
  append_html(page, title);
  page += "</h2>";
  page += bar_chart_svg(chart);
  page += "<p class=\"legend\">";
  // The legend is appended as markup, which is how the capacity legend keeps its coloured span.
  page += legend;
  page += "</p></div>";
}

void lease_table(std::string& page, const PoolSnapshot& pool, Platform& platform) {
  page += "<div class=\"card\"><h2>Live leases (" + std::to_string(pool.in_use()) + ")</h2>";
  if (pool.leases.empty()) {
    page += "<p class=\"empty\">No token is in use.</p></div>";
    return;
  }
  page += "<div class=\"scroll\"><table><thead><tr><th>Token</th><th>Login</th>"
          "<th>Computer</th><th>IP</th><th>Version</th><th>Granted</th><th>Expires</th>"
          "</tr></thead><tbody>";
  // About 220 bytes per row is only an estimate, made so the page grows once rather than row by
  // row.
  page.reserve(page.size() + pool.leases.size() * 220);
  for (const tarn::TokenRecord& r : pool.leases) {
    page += "<tr><td>";
    // Searching the first 8 bytes for a NUL gives the token id without its terminator, even when
    // all 8 bytes are used.
    append_html(page, std::string(r.token_id, std::find(r.token_id, r.token_id + 8, '\0')));
    page += "</td><td>";
    append_html(page, r.login);
    page += "</td><td>";
    append_html(page, r.computer);
    page += "</td><td>";
    append_html(page, r.ip);
    page += "</td><td>";
    append_html(page, r.app_version);
    // local_text yields only digits, dashes, a colon, a space or "?", so it is appended without
    // escaping.
    page += "</td><td>" + local_text(platform, r.start_time) + "</td><td>" +
            local_text(platform, r.expire_time) + "</td></tr>";
  }
  page += "</tbody></table></div></div>";
}

}  // namespace

std::string dashboard_page(const ServerInfo& server, const PoolSnapshot& pool,
                           const UsageSummary& usage, Platform& platform,
                           const UseTable& use) {
  const int64_t now = platform.now();
  const std::string software = tarn::pool_definition().managed_software_name;
  // The token count serves as both the "of" figure in the first tile and the dashed line on the
  // two in-use charts.
  const int64_t capacity = pool.terms.token_count;

  std::string page =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta http-equiv=\"refresh\" content=\"60\"><link rel=\"icon\" href=\"data:,\"><title>";
  append_html(page, "TARN \u2013 " + software);
  page += "</title>";
  page += kStyle;
  page += "</head><body><header><h1>";
  append_html(page, software);
  page += "</h1><p class=\"sub\">";
  append_html(page, std::string(kVersionText) + " \u00b7 started " +
                        local_text(platform, server.started_at));
  page += "</p></header>";

  // Sums the denials over every day bucket, which is 90 days by the chart titles.
  uint64_t denials_90 = 0;
  for (const UsageBucket& day : usage.days) denials_90 += day.denials;
  // The last day bucket counts as today. With no buckets, today shows 0.
  const uint64_t denials_today = usage.days.empty() ? 0 : usage.days.back().denials;
  std::size_t peak_48 = 0;
  for (const UsageBucket& hour : usage.hours) peak_48 = std::max(peak_48, hour.peak);

  page += "<section class=\"tiles\">";
  tile(page, "In use", std::to_string(pool.in_use()) + " <small>of " +
                           std::to_string(capacity) + "</small>");
  // The value turns red once no token remains.
  tile(page, "Remaining", std::to_string(pool.remaining()), pool.remaining() > 0 ? "" : "bad");
  tile(page, "Peak, 48 h", std::to_string(peak_48));
  tile(page, "Denied today (UTC)", std::to_string(denials_today), denials_today ? "bad" : "");
  tile(page, "Denied, 90 days", std::to_string(denials_90), denials_90 ? "bad" : "");
  // A maintenance time of 0 shows "none". Since it lies before now, the tile reads "Maintenance
  // ended" in red.
  const bool maintained = pool.terms.maintenance_until >= now;
  tile(page, maintained ? "Maintenance until" : "Maintenance ended",
       "<span style=\"font-size:1.1rem\">" +
           html(pool.terms.maintenance_until ? utc_date(pool.terms.maintenance_until) : "none") +
           "</span>",
       maintained ? "good" : "bad");
  page += "</section>";

  const char* capacity_legend =
      "Bars: most tokens in use at once. <span class=\"cap\">Dashed line: capacity.</span>";
  page += "<section class=\"charts\">";
  chart_card(page, "Tokens in use \u2013 peak per hour, last 48 hours (UTC)", "",
             chart_of(usage.hours, true, false, capacity), capacity_legend);
  chart_card(page, "Tokens in use \u2013 peak per day, last 90 days (UTC)", "",
             chart_of(usage.days, false, false, capacity), capacity_legend);
  // A capacity of -1 leaves out the dashed line and makes the heading end in "denied" rather than
  // "of" the capacity. The "denials" class recolours these bars through the style.
  chart_card(page, "Denials per day, last 90 days (UTC)", "denials",
             chart_of(usage.days, false, true, -1),
             "Requests refused because the pool was full, the version was not allowed or a "
             "rule of the policy refused them.");
  page += "</section>";

  // These cards come after the charts and before the lease table. Whether each shows anything is
  // decided inside it.
  append_policy_card(page, pool);
  append_use_card(page, use);
  lease_table(page, pool, platform);

  page += "<footer>";
  // The footer time is the same now that decided whether maintenance is still running.
  append_html(page, local_text(platform, now) + " (server time) \u00b7 " + kFooterText +
                        " \u00b7 this page reloads every 60 s");
  page += "</footer></body></html>\n";
  return page;
}

}  // namespace tarn
