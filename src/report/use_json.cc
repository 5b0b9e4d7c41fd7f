/*
 * Builds the usage table as one JSON document with ordered_json, so keys come out in the order
 * they are set: generated_at, window, usage_log, logins, groups. put_time writes each instant
 * twice, and put_figures writes the same four figures for login rows and group rows alike.
 */
#include "report/use_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "usage/utc_time.h"

namespace tarn {
namespace {

using Json = nlohmann::ordered_json;

void put_time(Json& object, const std::string& name, int64_t t) {
  // The instant as RFC 3339 UTC text, and as raw seconds under the same name with "_epoch" added.
  object[name] = rfc3339_utc(t);
  object[name + "_epoch"] = t;
}

// The figures of a row: exact seconds for arithmetic, hours to two places
// for people.
void put_figures(Json& object, const UseRow& row) {
  // Rounds to two places: 1000 seconds are 0.2777… hours, times 100 is 27.77…, rounded 28, giving
  // 0.28.
  object["token_hours"] = std::round(row.token_hours() * 100.0) / 100.0;
  object["held_seconds"] = row.held_seconds;
  object["peak"] = row.peak;
  object["refused"] = row.refused;
}

}  // namespace

std::string use_json(const UseTable& table, int64_t now) {
  Json document;
  put_time(document, "generated_at", now);
  Json& window = document["window"];
  // Integer division of the window's seconds by the seconds of a day.
  window["days"] = LeaseSpans::kWindowSeconds / 86400;
  put_time(window, "from", table.from);
  put_time(window, "to", table.to);

  Json& log = document["usage_log"];
  // True only when no line was unreadable and no file failed to read.
  log["complete"] = table.unreadable_lines == 0 && table.read_error.empty();
  log["unreadable_lines"] = table.unreadable_lines;
  log["error"] = table.read_error;

  Json logins = Json::array();
  for (const UseRow& row : table.logins) {
    Json entry;
    entry["login"] = row.name;
    put_figures(entry, row);
    logins.push_back(std::move(entry));
  }
  document["logins"] = std::move(logins);
  Json groups = Json::array();
  for (const UseRow& row : table.groups) {
    Json entry;
    entry["group"] = row.name;
    entry["line"] = row.line;
    put_figures(entry, row);
    groups.push_back(std::move(entry));
  }
  document["groups"] = std::move(groups);
  // Two-space indent; ensure_ascii false keeps non-ASCII as UTF-8, and the replace handler puts
  // U+FFFD for invalid bytes instead of throwing. A newline ends the text.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tarn
