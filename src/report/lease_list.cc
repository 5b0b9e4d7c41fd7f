/*
 * Turns a pool snapshot into the JSON list of leases, and turns that JSON text back into a
 * fixed-width table. The table side reads only the JSON, not the pool. columns() pairs each JSON
 * key with its heading and fixes the column order. cell() reads one field as printable text.
 */
#include "report/lease_list.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/printable.h"
#include "usage/utc_time.h"

namespace tarn {
namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::pair<const char*, const char*>>& columns() {
  static const std::vector<std::pair<const char*, const char*>> kColumns = {
      {"token", "TOKEN"},     {"login", "LOGIN"},     {"computer", "COMPUTER"},
      {"ip", "ADDRESS"},      {"version", "VERSION"}, {"granted", "GRANTED (UTC)"},
      {"expires", "EXPIRES (UTC)"}};
  return kColumns;
}

// A missing key or a value that is not a string gives an empty cell rather than an error, so a
// lease with odd fields still gets its row.
std::string cell(const Json& lease, const char* key) {
  const auto it = lease.find(key);
  // Texts come from clients: nothing in them may act on the terminal.
  return it != lease.end() && it->is_string() ? printable(it->get<std::string>()) : std::string();
}

}  // namespace

std::string leases_json(const PoolSnapshot& pool) {
  Json list = Json::array();
  for (const tarn::TokenRecord& record : pool.leases) {
    Json lease;
    lease["token"] = record.token_id;
    lease["login"] = record.login;
    lease["computer"] = record.computer;
    lease["ip"] = record.ip;
    lease["version"] = record.app_version;
    lease["granted"] = rfc3339_utc(record.start_time);
    lease["expires"] = rfc3339_utc(record.expire_time);
    list.push_back(std::move(lease));
  }
  Json object;
  object["capacity"] = pool.terms.token_count;
  object["in_use"] = pool.in_use();
  object["leases"] = std::move(list);
  // An indent of -1 writes one compact line. The replace handler puts U+FFFD in place of invalid
  // UTF-8 in client-supplied names instead of throwing.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool leases_table(const std::string& json, std::string* table) {
  // With exceptions off, bad input gives a discarded value instead of a throw; the check below
  // catches it.
  const Json object = Json::parse(json, nullptr, false);
  if (object.is_discarded() || !object.is_object() || !object.contains("leases") ||
      !object["leases"].is_array()) {
    return false;
  }
  const Json& leases = object["leases"];
  std::vector<std::size_t> widths;
  for (const auto& column : columns()) {
    // A column is as wide as its heading or its widest cell, whichever is longer. For example, the
    // LOGIN heading (5) with logins ann and margaret gives width 8.
    std::size_t width = std::string(column.second).size();
    for (const Json& lease : leases) width = std::max(width, cell(lease, column.first).size());
    widths.push_back(width);
  }
  auto row = [&](auto text_of) {
    std::string line;
    for (std::size_t i = 0; i < widths.size(); ++i) {
      std::string text = text_of(i);
      // Each column except the last is padded to its width plus two blanks. Trailing blanks are
      // then trimmed, so a row whose last cells are empty does not end in spaces.
      if (i + 1 < widths.size()) text.resize(widths[i] + 2, ' ');
      line += text;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
  };
  std::string out = row([&](std::size_t i) { return std::string(columns()[i].second); });
  for (const Json& lease : leases) {
    out += row([&](std::size_t i) { return cell(lease, columns()[i].first); });
  }
  const auto capacity = object.find("capacity");
  out += std::to_string(leases.size()) + " lease(s) held";
  // Capacity is optional: without an integer capacity, the line ends as "N lease(s) held."
  if (capacity != object.end() && capacity->is_number_integer()) {
    out += " of " + std::to_string(capacity->get<long long>()) + " token(s)";
  }
  out += ".\n";
  *table = std::move(out);
  return true;
}

}  // namespace tarn
