#include "report/status_json.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "usage/utc_time.h"
#include "report/version.h"

namespace tarn {
namespace {

using Json = nlohmann::ordered_json;

// A point in time both ways: RFC 3339 for people and epoch seconds for
// arithmetic, under `name` and `name`_epoch.
void put_time(Json& object, const std::string& name, int64_t t) {
  object[name] = rfc3339_utc(t);
  object[name + "_epoch"] = t;
}

Json lease_json(const tarn::TokenRecord& record) {
  Json lease;
  lease["token"] = std::string(record.token_id,
                               std::find(record.token_id, record.token_id + 8, '\0'));
  lease["login"] = record.login;
  lease["computer"] = record.computer;
  lease["ip"] = record.ip;
  lease["version"] = record.app_version;
  put_time(lease, "granted_at", record.start_time);
  put_time(lease, "expires_at", record.expire_time);
  return lease;
}

}  // namespace

std::string status_json(const ServerInfo& server, const PoolSnapshot& pool, int64_t now) {
  Json document;
  put_time(document, "generated_at", now);

  Json& server_json = document["server"];
  server_json["version"] = kVersionNumber;
  put_time(server_json, "started_at", server.started_at);
  server_json["port"] = server.port;
  server_json["address"] = server.host_address;

  Json& pool_json = document["pool"];
  pool_json["capacity"] = pool.terms.token_count;
  pool_json["in_use"] = pool.in_use();
  pool_json["remaining"] = pool.remaining();
  put_time(pool_json, "maintenance_until", pool.terms.maintenance_until);
  pool_json["required_version"] = pool.terms.required_app_version;
  pool_json["definition"] = pool.terms.definition_text;

  Json leases = Json::array();
  for (const tarn::TokenRecord& record : pool.leases) leases.push_back(lease_json(record));
  document["leases"] = std::move(leases);

  // Logins and computer names are whatever clients sent: bytes that are not
  // UTF-8 become U+FFFD instead of making dump() raise.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tarn
