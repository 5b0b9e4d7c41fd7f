// Acts on a classified request: runs the pool operation it asks for under the
// pool lock, logs it and composes the reply body.
#include "http/dispatch.h"

#include "host/data.h"
#include "http/protocol.h"
#include "log/printable.h"
#include "pool/pool_definition.h"
#include "report/status_report.h"

namespace {

std::string acquire(const ClientRequest& request, Data& data) {
  const PoolDefinition& definition = pool_definition();
  auto lock = data.lock_pool();
  if (!data.required_app_version.empty() && data.required_app_version != request.app_version) {
    return protocol::kWrongVersion;
  }
  const int64_t expire_time = data.platform().now() + int64_t{definition.lease_hours} * 3600;
  const int64_t start_time = data.platform().now();
  const TokenRecord record(definition.token_type, data.maintenance_until, request.token_id,
                           definition.lease_hours, request.login, request.ip, start_time,
                           expire_time, request.computer, request.app_version);
  std::string grant;
  if (!data.acquire_lease(record, grant)) return protocol::kNoToken;
  return grant;
}

std::string renew(const ClientRequest& request, Data& data) {
  auto lock = data.lock_pool();
  // A renewal that renews nothing is refused, so that a client whose lease
  // ran out or was replaced asks for a token again instead of running on.
  return data.renew_lease(request.path_tail) ? protocol::kAcknowledgement : protocol::kNoToken;
}

std::string page(Data& data) {
  auto lock = data.lock_pool();
  data.expire_leases();
  return status_page(data);
}

}  // namespace

std::string dispatch_request(const ClientRequest& request, Data& data) {
  tarn::Log& log = data.log();
  switch (request.kind) {
    case RequestKind::StatusPage:
      log.info("%s", protocol::kStatusPageLog);
      return page(data);
    case RequestKind::Probe:
      log.info("%s", protocol::kProbeLog);
      return protocol::kAcknowledgement;
    case RequestKind::Renew:
      log.info("%s", protocol::kRenewLog);
      return renew(request, data);
    case RequestKind::Acquire:
      log.info("%s", protocol::kAcquireLog);
      return acquire(request, data);
    case RequestKind::Unsupported:
      log.warn(protocol::kUnsupportedLogFormat, tarn::printable(request.path_tail).c_str());
      return std::string();
    case RequestKind::Ignored:
      break;
  }
  return std::string();
}
