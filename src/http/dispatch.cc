// Acts on a classified request: translates it into a Pool call or the status
// page, logs it and returns the reply body. An empty body closes the
// connection without a reply; that is also the answer when the pool could
// not store a change.
#include "http/dispatch.h"

#include "http/protocol.h"
#include "log/printable.h"
#include "report/status_report.h"

namespace {

tarn::LeaseRequest lease_request(const ClientRequest& request) {
  return {request.token_id, request.login, request.ip, request.computer, request.app_version};
}

std::string page(tarn::ServiceContext& service) {
  tarn::PoolSnapshot pool;
  if (!service.pool.snapshot(&pool).is_ok()) return std::string();
  return status_page(service.server, pool, service.platform);
}

}  // namespace

std::string dispatch_request(const ClientRequest& request, tarn::ServiceContext& service) {
  tarn::Log& log = service.log;
  switch (request.kind) {
    case RequestKind::StatusPage:
      log.info("%s", protocol::kStatusPageLog);
      return page(service);
    case RequestKind::Probe:
      log.info("%s", protocol::kProbeLog);
      // A server whose pool cannot be reached says nothing, so that a load
      // balancer sends the clients elsewhere.
      if (!service.pool.store_reachable()) return std::string();
      return protocol::kAcknowledgement;
    case RequestKind::Renew:
      log.info("%s", protocol::kRenewLog);
      return service.pool.renew_lease(request.path_tail).text;
    case RequestKind::Acquire:
      log.info("%s", protocol::kAcquireLog);
      return service.pool.acquire_lease(lease_request(request)).text;
    case RequestKind::Unsupported:
      log.warn(protocol::kUnsupportedLogFormat, tarn::printable(request.path_tail).c_str());
      return std::string();
    case RequestKind::Ignored:
      break;
  }
  return std::string();
}
