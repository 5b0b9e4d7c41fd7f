// Acts on a classified request: translates it into a Pool call, the status
// page or one of the operator's views, logs it and returns the reply. An
// empty body closes the connection without a reply; that is also the answer
// when the pool could not store a change.
#include "http/dispatch.h"

#include "http/protocol.h"
#include "http/request_tally.h"
#include "log/printable.h"
#include "report/lease_list.h"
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

tarn::Reply body(std::string text) {
  tarn::Reply reply;
  reply.body = std::move(text);
  return reply;
}

tarn::Reply typed(const char* content_type, std::string text) {
  tarn::Reply reply;
  reply.content_type = content_type;
  reply.body = std::move(text);
  return reply;
}

tarn::Reply plain(unsigned short status, const char* status_text, std::string text) {
  tarn::Reply reply;
  reply.status = status;
  reply.status_text = status_text;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

tarn::UsageSummary usage_of(const tarn::ServiceContext& service, const tarn::PoolSnapshot& pool) {
  if (!service.history) return tarn::UsageSummary{};
  return service.history->summary(service.platform.now(), pool.in_use());
}

// Tells the operator why a request goes unanswered (each cause once).
void note_cause(const tarn::Status& cause, tarn::ServiceContext& service) {
  if (service.causes) service.causes->note(cause);
}

// A lease reply's body; none when the pool gave no reply.
tarn::Reply lease_reply(const tarn::LeaseReply& reply, tarn::ServiceContext& service) {
  note_cause(reply.cause, service);
  return body(reply.text);
}

// A view of the pool; no reply when the pool cannot be read.
tarn::Reply view(RequestKind kind, tarn::ServiceContext& service) {
  tarn::PoolSnapshot pool;
  const tarn::Status read = service.pool.snapshot(&pool);
  if (!read.is_ok()) {
    note_cause(read, service);
    return tarn::Reply();
  }
  switch (kind) {
    case RequestKind::StatusPage:
      return typed(kPageContentType, status_page(service.server, pool, service.platform));
    case RequestKind::StatusJson:
      return typed(kJsonContentType,
                   tarn::status_json(service.server, pool, service.platform.now()));
    case RequestKind::Metrics: {
      const std::vector<tarn::RequestCount> requests =
          service.requests ? service.requests->counts() : std::vector<tarn::RequestCount>{};
      return typed(kMetricsContentType,
                   tarn::metrics_text(service.server, pool, usage_of(service, pool), requests,
                                      service.platform.now()));
    }
    case RequestKind::Dashboard:
      return typed(kPageContentType, tarn::dashboard_page(service.server, pool,
                                                          usage_of(service, pool),
                                                          service.platform));
    default:
      return tarn::Reply();
  }
}

tarn::Reply force_release(const ClientRequest& request, tarn::ServiceContext& service) {
  const std::string actor = request.actor.empty() ? protocol::kDefaultAdminName : request.actor;
  const tarn::LeaseReply released = service.pool.force_release(request.token_id, actor);
  if (released.text.empty()) {
    note_cause(released.cause, service);
    return plain(503, "Service Unavailable", "The change could not be stored.\n");
  }
  if (released.outcome == tarn::LeaseOutcome::kReleased) {
    service.log.info("Token %s released by the administrator %s.",
                     tarn::printable(request.token_id).c_str(), tarn::printable(actor).c_str());
  }
  return plain(200, "OK", released.text);
}

tarn::Reply lease_list(tarn::ServiceContext& service) {
  tarn::PoolSnapshot pool;
  const tarn::Status read = service.pool.snapshot(&pool);
  if (!read.is_ok()) {
    note_cause(read, service);
    return plain(503, "Service Unavailable", "The pool could not be read.\n");
  }
  tarn::Reply reply = plain(200, "OK", tarn::leases_json(pool));
  reply.content_type = "application/json";
  return reply;
}

// The administrator requests, once the gate has let them through. A refusal
// names the client's address and never the key it sent.
tarn::Reply administration(const ClientRequest& request, tarn::ServiceContext& service) {
  if (!service.admin) return tarn::Reply();
  switch (service.admin->check(request.ip, request.authorization, service.platform.now())) {
    case tarn::AdminGate::Verdict::kAllowed:
      break;
    case tarn::AdminGate::Verdict::kRefused: {
      service.log.warn("Administrator request from %s refused: wrong or missing key.",
                       tarn::printable(request.ip).c_str());
      tarn::Reply reply = plain(401, "Unauthorized", "Unauthorized\n");
      reply.authenticate = "Bearer";
      return reply;
    }
    case tarn::AdminGate::Verdict::kThrottledFirst:
      service.log.warn(
          "Administrator requests from %s refused for a minute: too many failed attempts.",
          tarn::printable(request.ip).c_str());
      [[fallthrough]];
    case tarn::AdminGate::Verdict::kThrottled:
      return plain(429, "Too Many Requests", "Too many failed attempts; try again later.\n");
  }
  if (request.kind == RequestKind::AdminRelease) return force_release(request, service);
  return lease_list(service);
}

}  // namespace

tarn::Reply dispatch_request(const ClientRequest& request, tarn::ServiceContext& service) {
  tarn::Log& log = service.log;
  if (service.requests) service.requests->count(request.kind);
  switch (request.kind) {
    case RequestKind::StatusPage:
      log.info("%s", protocol::kStatusPageLog);
      return view(request.kind, service);
    case RequestKind::Probe:
      log.info("%s", protocol::kProbeLog);
      // A server whose pool cannot be reached says nothing, so that a load
      // balancer sends the clients elsewhere.
      if (!service.pool.store_reachable()) return tarn::Reply();
      return body(protocol::kAcknowledgement);
    case RequestKind::Renew:
      log.info("%s", protocol::kRenewLog);
      return lease_reply(service.pool.renew_lease(request.path_tail), service);
    case RequestKind::Acquire:
      log.info("%s", protocol::kAcquireLog);
      return lease_reply(service.pool.acquire_lease(lease_request(request)), service);
    case RequestKind::Release:
      log.info("%s", protocol::kReleaseLog);
      return lease_reply(service.pool.release_lease(request.path_tail), service);
    case RequestKind::AdminRelease:
    case RequestKind::AdminLeases:
      return administration(request, service);
    case RequestKind::Unsupported:
      log.warn(protocol::kUnsupportedLogFormat, tarn::printable(request.path_tail).c_str());
      return tarn::Reply();
    case RequestKind::StatusJson:
    case RequestKind::Metrics:
    case RequestKind::Dashboard:
      // Read-only views that monitoring polls: counted, not logged.
      return view(request.kind, service);
    case RequestKind::Ignored:
      break;
  }
  return tarn::Reply();
}
