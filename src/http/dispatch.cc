// Acts on a classified request by its route: counts it, logs it and returns
// the reply of the route's answer. The answers are here too: each translates
// its request into a Pool call, the status page or one of the operator's
// views.
#include "http/dispatch.h"

#include "http/answers.h"
#include "http/protocol.h"
#include "http/request_tally.h"
#include "http/route.h"
#include "log/printable.h"
#include "pool/policy_keeper.h"
#include "pool/pool_file.h"
#include "report/lease_list.h"
#include "report/dashboard.h"
#include "report/metrics_text.h"
#include "report/status_json.h"
#include "report/status_report.h"
#include "report/use_json.h"

namespace tarn {
namespace {

// The status page declares no charset of its own, so the header does: logins
// are UTF-8.
constexpr const char kPageContentType[] = "text/html; charset=utf-8";
constexpr const char kJsonContentType[] = "application/json; charset=utf-8";
constexpr const char kMetricsContentType[] = "text/plain; version=0.0.4";

LeaseRequest lease_request(const ClientRequest& request) {
  return {request.token_id, request.login, request.ip, request.computer, request.app_version};
}

Reply body(std::string text) {
  Reply reply;
  reply.body = std::move(text);
  return reply;
}

Reply typed(const char* content_type, std::string text) {
  Reply reply;
  reply.content_type = content_type;
  reply.body = std::move(text);
  return reply;
}

Reply plain(unsigned short status, const char* status_text, std::string text) {
  Reply reply;
  reply.status = status;
  reply.status_text = status_text;
  reply.content_type = "text/plain; charset=utf-8";
  reply.body = std::move(text);
  return reply;
}

UsageSummary usage_of(const ServiceContext& service, const PoolSnapshot& pool) {
  if (!service.history) return UsageSummary{};
  return service.history->summary(service.platform.now(), pool.in_use());
}

// Who used the tokens in the last 30 days, up to now, by the policy's groups.
UseTable use_of(const ServiceContext& service, const PoolSnapshot& pool) {
  const int64_t now = service.platform.now();
  if (!service.spans) return use_table(UseRecords(), pool.policy, pool.leases, now);
  return use_table(service.spans->records(now), pool.policy, pool.leases, now);
}

// Tells the operator why a request goes unanswered (each cause once).
void note_cause(const Status& cause, ServiceContext& service) {
  if (service.causes) service.causes->note(cause);
}

// A lease reply's body; none when the pool gave no reply.
Reply lease_reply(const LeaseReply& reply, ServiceContext& service) {
  note_cause(reply.cause, service);
  return body(reply.text);
}

// A view of the pool; no reply when the pool cannot be read.
template <typename Make>
Reply view(ServiceContext& service, const char* content_type, Make make) {
  PoolSnapshot pool;
  const Status read = service.pool.snapshot(&pool);
  if (!read.is_ok()) {
    note_cause(read, service);
    return Reply();
  }
  return typed(content_type, make(pool));
}

Reply force_release(const ClientRequest& request, ServiceContext& service) {
  const std::string actor = request.actor.empty() ? protocol::kDefaultAdminName : request.actor;
  const LeaseReply released = service.pool.force_release(request.token_id, actor, request.ip);
  if (released.text.empty()) {
    note_cause(released.cause, service);
    return plain(503, "Service Unavailable", "The change could not be stored.\n");
  }
  if (released.outcome == LeaseOutcome::kReleased) {
    service.log.info("Token %s released by the administrator %s.",
                     printable(request.token_id).c_str(), printable(actor).c_str());
  }
  return plain(200, "OK", released.text);
}

Reply lease_list(ServiceContext& service) {
  PoolSnapshot pool;
  const Status read = service.pool.snapshot(&pool);
  if (!read.is_ok()) {
    note_cause(read, service);
    return plain(503, "Service Unavailable", "The pool could not be read.\n");
  }
  Reply reply = plain(200, "OK", leases_json(pool));
  reply.content_type = "application/json";
  return reply;
}

// Whether the gate lets an administrator request through; when it does not,
// `refusal` is the reply. A refusal names the client's address and never the
// key or signature it sent. For a signed request `*nonce` is what its reply
// is signed over.
bool admitted(const ClientRequest& request, ServiceContext& service, Reply* refusal,
              std::string* nonce) {
  if (!service.admin) return false;
  const AdminCall call{request.ip, request.authorization, request.method, request.target,
                       request.body};
  switch (service.admin->check(call, service.platform.now(), nonce)) {
    case AdminGate::Verdict::kAllowed:
      break;
    case AdminGate::Verdict::kRefused: {
      service.log.warn("Administrator request from %s refused: wrong or missing key.",
                       printable(request.ip).c_str());
      *refusal = plain(401, "Unauthorized", "Unauthorized\n");
      refusal->authenticate = "Bearer";
      return false;
    }
    case AdminGate::Verdict::kThrottledFirst:
      service.log.warn(
          "Administrator requests from %s refused for a minute: too many failed attempts.",
          printable(request.ip).c_str());
      [[fallthrough]];
    case AdminGate::Verdict::kThrottled:
      *refusal = plain(429, "Too Many Requests", "Too many failed attempts; try again later.\n");
      return false;
    case AdminGate::Verdict::kBusy:
      *refusal = plain(503, "Service Unavailable",
                       "Too many signed requests in the last minutes; try again later.\n");
      return false;
  }
  return true;
}

// The reply to a signed request proves that it comes from the holder of the key.
Reply signed_reply(Reply reply, const std::string& nonce, const ServiceContext& service) {
  if (!nonce.empty()) reply.reply_mac = service.admin->sign_reply(nonce, reply.status, reply.body);
  return reply;
}

}  // namespace

Reply answer_status_page(const ClientRequest&, ServiceContext& service) {
  return view(service, kPageContentType, [&](const PoolSnapshot& pool) {
    return status_page(service.server, pool, service.platform);
  });
}

// A server whose pool cannot be reached says nothing, so that a load
// balancer sends the clients elsewhere.
Reply answer_probe(const ClientRequest&, ServiceContext& service) {
  if (!service.pool.store_reachable()) return Reply();
  return body(protocol::kAcknowledgement);
}

Reply answer_renewal(const ClientRequest& request, ServiceContext& service) {
  return lease_reply(service.pool.renew_lease(request.path_tail), service);
}

Reply answer_acquisition(const ClientRequest& request, ServiceContext& service) {
  return lease_reply(service.pool.acquire_lease(lease_request(request)), service);
}

Reply answer_release(const ClientRequest& request, ServiceContext& service) {
  return lease_reply(service.pool.release_lease(request.path_tail, request.ip), service);
}

Reply answer_admin_release(const ClientRequest& request, ServiceContext& service) {
  Reply refusal;
  std::string nonce;
  if (!admitted(request, service, &refusal, &nonce)) return refusal;
  return signed_reply(force_release(request, service), nonce, service);
}

Reply answer_admin_leases(const ClientRequest& request, ServiceContext& service) {
  Reply refusal;
  std::string nonce;
  if (!admitted(request, service, &refusal, &nonce)) return refusal;
  return signed_reply(lease_list(service), nonce, service);
}

// The policy is checked, stored and put in force at once; a text with a
// fault is refused with its line and reason, and the policy in force stays.
Reply answer_admin_policy(const ClientRequest& request, ServiceContext& service) {
  Reply refusal;
  std::string nonce;
  if (!admitted(request, service, &refusal, &nonce)) return refusal;
  if (!service.policy) {
    return signed_reply(plain(503, "Service Unavailable", "This server takes no policy.\n"),
                        nonce, service);
  }
  std::string error;
  if (!service.policy->install(protocol::kPolicyName, request.body, &error)) {
    service.log.warn("New policy refused: %s", printable(error).c_str());
    return signed_reply(plain(400, "Bad Request", error + "\n"), nonce, service);
  }
  service.log.info("New policy in force.");
  return signed_reply(plain(200, "OK", "OK"), nonce, service);
}

// The terms change at once for every request that follows; the leases stay
// (a capacity below the leases held refuses new grants until enough end).
Reply answer_admin_pool(const ClientRequest& request, ServiceContext& service) {
  Reply refusal;
  std::string nonce;
  if (!admitted(request, service, &refusal, &nonce)) return refusal;
  PoolFile pool;
  std::string error;
  if (!parse_pool_file(protocol::kPoolName, request.body, &pool, &error)) {
    service.log.warn("New pool definition refused: %s", printable(error).c_str());
    return signed_reply(plain(400, "Bad Request", error + "\n"), nonce, service);
  }
  const Status installed = service.pool.install_terms(terms_of(pool));
  if (!installed.is_ok()) {
    note_cause(installed, service);
    return signed_reply(plain(503, "Service Unavailable", "The change could not be stored.\n"),
                        nonce, service);
  }
  service.log.info("New pool definition installed: %d tokens, maintenance until %s.",
                   static_cast<int>(pool.token_count), printable(pool.maintenance_date).c_str());
  return signed_reply(plain(200, "OK", "OK"), nonce, service);
}

Reply answer_status_json(const ClientRequest&, ServiceContext& service) {
  return view(service, kJsonContentType, [&](const PoolSnapshot& pool) {
    return status_json(service.server, pool, service.platform.now());
  });
}

Reply answer_metrics(const ClientRequest&, ServiceContext& service) {
  return view(service, kMetricsContentType, [&](const PoolSnapshot& pool) {
    const std::vector<RequestCount> requests =
        service.requests ? service.requests->counts() : std::vector<RequestCount>{};
    return metrics_text(service.server, pool, usage_of(service, pool), requests,
                        service.platform.now());
  });
}

Reply answer_dashboard(const ClientRequest&, ServiceContext& service) {
  return view(service, kPageContentType, [&](const PoolSnapshot& pool) {
    return dashboard_page(service.server, pool, usage_of(service, pool), service.platform,
                          use_of(service, pool));
  });
}

Reply answer_usage_json(const ClientRequest&, ServiceContext& service) {
  return view(service, kJsonContentType, [&](const PoolSnapshot& pool) {
    return use_json(use_of(service, pool), service.platform.now());
  });
}

Reply answer_nothing(const ClientRequest&, ServiceContext&) { return Reply(); }

Reply dispatch_request(const ClientRequest& request, ServiceContext& service) {
  const Route& route = route_of(request.kind);
  if (service.requests) service.requests->count(request.kind);
  switch (route.log_level) {
    case LogLevel::kNone:
      break;
    case LogLevel::kInfo:
      service.log.info("%s", route.log_text);
      break;
    case LogLevel::kWarning:
      if (route.fields == RequestFields::kWholePath) {
        service.log.warn("%s%s", route.log_text, printable(request.path_tail).c_str());
      } else {
        service.log.warn("%s", route.log_text);
      }
      break;
  }
  return route.answer(request, service);
}

}  // namespace tarn
