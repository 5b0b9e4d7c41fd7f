// Acts on a classified request: translates it into a Pool call, the status
// page or one of the operator's views, logs it and returns the reply. An
// empty body closes the connection without a reply; that is also the answer
// when the pool could not store a change.
#include "http/dispatch.h"

#include "http/protocol.h"
#include "http/request_tally.h"
#include "log/printable.h"
#include "report/dashboard.h"
#include "report/metrics_text.h"
#include "report/status_json.h"
#include "report/status_report.h"

namespace {

// The status page declares no charset of its own, so the header does: logins
// are UTF-8.
constexpr const char kPageContentType[] = "text/html; charset=utf-8";
constexpr const char kJsonContentType[] = "application/json; charset=utf-8";
constexpr const char kMetricsContentType[] = "text/plain; version=0.0.4";

tarn::LeaseRequest lease_request(const ClientRequest& request) {
  return {request.token_id, request.login, request.ip, request.computer, request.app_version};
}

Reply protocol_reply(std::string body) { return Reply{protocol::kProtocolContentType, std::move(body)}; }

tarn::UsageSummary usage_of(const tarn::ServiceContext& service, const tarn::PoolSnapshot& pool) {
  if (!service.history) return tarn::UsageSummary{};
  return service.history->summary(service.platform.now(), pool.in_use());
}

// A view of the pool; no reply when the pool cannot be read.
Reply view(RequestKind kind, tarn::ServiceContext& service) {
  tarn::PoolSnapshot pool;
  if (!service.pool.snapshot(&pool).is_ok()) return Reply{};
  switch (kind) {
    case RequestKind::StatusPage:
      return {kPageContentType, status_page(service.server, pool, service.platform)};
    case RequestKind::StatusJson:
      return {kJsonContentType, tarn::status_json(service.server, pool, service.platform.now())};
    case RequestKind::Metrics: {
      const std::vector<tarn::RequestCount> requests =
          service.requests ? service.requests->counts() : std::vector<tarn::RequestCount>{};
      return {kMetricsContentType, tarn::metrics_text(service.server, pool, usage_of(service, pool),
                                                      requests, service.platform.now())};
    }
    case RequestKind::Dashboard:
      return {kPageContentType,
              tarn::dashboard_page(service.server, pool, usage_of(service, pool), service.platform)};
    default:
      return Reply{};
  }
}

}  // namespace

Reply dispatch_request(const ClientRequest& request, tarn::ServiceContext& service) {
  tarn::Log& log = service.log;
  if (service.requests) service.requests->count(request.kind);
  switch (request.kind) {
    case RequestKind::StatusPage:
      log.info("%s", protocol::kStatusPageLog);
      return view(request.kind, service);
    case RequestKind::Probe:
      log.info("%s", protocol::kProbeLog);
      return protocol_reply(protocol::kAcknowledgement);
    case RequestKind::Renew:
      log.info("%s", protocol::kRenewLog);
      return protocol_reply(service.pool.renew_lease(request.path_tail).text);
    case RequestKind::Acquire:
      log.info("%s", protocol::kAcquireLog);
      return protocol_reply(service.pool.acquire_lease(lease_request(request)).text);
    case RequestKind::Unsupported:
      log.warn(protocol::kUnsupportedLogFormat, tarn::printable(request.path_tail).c_str());
      return Reply{};
    case RequestKind::StatusJson:
    case RequestKind::Metrics:
    case RequestKind::Dashboard:
      // Read-only views that monitoring polls: counted, not logged.
      return view(request.kind, service);
    case RequestKind::Ignored:
      break;
  }
  return Reply{};
}
