#include "http/web_server.h"

#include <dlib/timeout.h>

#include "http/admin_signature.h"
#include "http/dispatch.h"
#include "http/request_reader.h"
#include "http/route.h"

namespace tarn {
namespace {

// The connections served at once beyond which idle ones make room: all but
// the last twentieth of the total (at least one).
std::size_t high_water(unsigned total) {
  const unsigned reserve = total / 20 > 0 ? total / 20 : 1;
  return total > reserve ? total - reserve : 1;
}

}  // namespace

web_server::web_server(const ServiceContext& service, const ServerLimits& limits)
    : causes_(service.log, service.platform),
      service_(service),
      request_deadline_ms_(limits.request_deadline_ms),
      head_deadline_ms_(limits.head_deadline_ms < limits.request_deadline_ms
                            ? limits.head_deadline_ms
                            : limits.request_deadline_ms),
      connections_(limits.connections_per_address),
      idle_(high_water(limits.total_connections)),
      replies_(limits.reply_budget_bytes, kSmallReplyBytes) {
  set_max_connections(static_cast<int>(limits.total_connections));
  service_.requests = &requests_;
  service_.causes = &causes_;
}

void web_server::on_connect(std::istream& in, std::ostream& out, const std::string& foreign_ip,
                            const std::string& local_ip, unsigned short foreign_port,
                            unsigned short local_port, dlib::uint64 connection_id) {
  // A connection over its address's share is shut down both ways before
  // returning, so that dlib's graceful close that follows does not wait for
  // the client to close its side.
  const ConnectionCount::Slot slot(connections_, foreign_ip);
  if (!slot.granted()) {
    shutdown_connection(connection_id);
    return;
  }
  IdleConnections::Entry entry(idle_, connection_id);
  if (entry.to_close()) shutdown_connection(*entry.to_close());
  // Shutting the socket down makes the pending read or write fail, which ends
  // the request below like any other broken one. Destroying a watchdog on the
  // way out waits for a callback that is already running.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(request_deadline_ms_);
  dlib::timeout watchdog([this, connection_id] { shutdown_connection(connection_id); },
                         request_deadline_ms_);
  try {
    dlib::incoming_things incoming(foreign_ip, local_ip, foreign_port, local_port);
    dlib::outgoing_things outgoing;
    bool complete = false;
    {
      dlib::timeout head_watchdog([this, connection_id] { shutdown_connection(connection_id); },
                                  head_deadline_ms_);
      complete = read_request(in, incoming);
    }
    entry.head_received();
    // A broken, oversized or late request is closed without a reply.
    if (!complete) return;
    {
      const std::string reply = answer(incoming, outgoing, give_up);
      // A reply beyond the budget is dropped like a request that cannot be
      // served: the connection is closed without a reply.
      const ReplyBudget::Hold hold(replies_, reply.size());
      if (!reply.empty() && hold.granted()) dlib::write_http_response(out, outgoing, reply);
    }
  } catch (const std::exception&) {
    // A request whose handling failed is closed too; the client sees the connection close.
  }
  // The reply is freed by now.
  if (replies_.should_give_back()) service_.platform.release_free_memory();
}

const std::string web_server::on_request(const dlib::incoming_things& incoming,
                                         dlib::outgoing_things& outgoing) {
  return answer(incoming, outgoing,
                std::chrono::steady_clock::now() + std::chrono::milliseconds(request_deadline_ms_));
}

std::string web_server::answer(const dlib::incoming_things& incoming,
                               dlib::outgoing_things& outgoing,
                               std::chrono::steady_clock::time_point give_up) {
  const ClientRequest request = classify_request(incoming);
  Reply reply;
  if (route_of(request.kind).builds_view) {
    // Views are built a few at a time, none while the budget is spent, and
    // none for a request whose deadline passed while it waited for a turn.
    const ReplyBudget::Build build(replies_, give_up);
    if (!build.room()) return std::string();
    reply = dispatch_request(request, service_);
  } else {
    reply = dispatch_request(request, service_);
  }
  // dlib writes the status line, then the fields in name order: Content-Length,
  // then Content-Type (text/html unless set here).
  outgoing.http_return = reply.status;
  outgoing.http_return_status = reply.status_text;
  if (!reply.content_type.empty()) outgoing.headers["Content-Type"] = reply.content_type;
  if (!reply.authenticate.empty()) outgoing.headers["WWW-Authenticate"] = reply.authenticate;
  if (!reply.reply_mac.empty()) outgoing.headers[kReplyMacField] = reply.reply_mac;
  return std::move(reply.body);
}

}  // namespace tarn
