// ClientRequest: what one HTTP request asks of the server, as classify_request
// reads it from the path, the method and the request fields.
#pragma once

#include <string>

enum class RequestKind {
  StatusPage,
  Probe,
  Renew,
  Acquire,
  Unsupported,
  Ignored,
  StatusJson,  // GET /api/v1/status
  Metrics,     // GET /metrics
  Dashboard,   // GET /dashboard
};
constexpr int kRequestKindCount = static_cast<int>(RequestKind::Dashboard) + 1;

struct ClientRequest {
  RequestKind kind = RequestKind::Ignored;
  std::string ip;
  std::string token_id;
  std::string login;
  std::string path_tail;
  std::string computer;
  std::string app_version;
};
