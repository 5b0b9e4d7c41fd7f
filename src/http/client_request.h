// ClientRequest: what one HTTP request asks of the server, as classify_request
// reads it from the path, the method and the request fields.
#pragma once

#include <string>

namespace tarn {

enum class RequestKind {
  StatusPage,
  Probe,
  Renew,
  Acquire,
  Release,       // a holder gives its lease back (DELETE with the grant text)
  AdminRelease,  // an administrator ends the lease of a token id
  AdminLeases,   // an administrator lists the live leases
  Unsupported,
  Ignored,
  StatusJson,  // GET /api/v1/status
  Metrics,     // GET /metrics
  Dashboard,   // GET /dashboard
  AdminPolicy,  // an administrator replaces the policy (PUT /admin/policy)
  AdminPool,    // an administrator replaces the pool definition (PUT /admin/pool)
  UsageJson,    // GET /api/v1/usage: who used the tokens in the last 30 days
};
constexpr int kRequestKindCount = static_cast<int>(RequestKind::UsageJson) + 1;

struct ClientRequest {
  RequestKind kind = RequestKind::Ignored;
  std::string ip;
  std::string token_id;
  std::string login;
  std::string path_tail;
  std::string computer;
  std::string app_version;
  std::string actor;          // AdminRelease: the administrator's name, as given
  std::string authorization;  // admin requests: the Authorization field
  std::string method;         // admin requests: the method, path and body as received,
  std::string target;         // which a signed request's MAC covers
  std::string body;
};

}  // namespace tarn
