// tarn::web_server: the server's one network endpoint. dlib accepts each
// connection on a thread of its own; this class reads exactly one request
// from it, hands it to the request dispatch and writes at most one reply.
#pragma once

#include <dlib/server.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "http/connection_count.h"
#include "http/idle_connections.h"
#include "http/reply_budget.h"
#include "http/request_limits.h"
#include "http/request_tally.h"
#include "http/service_context.h"

namespace tarn {

class web_server : public dlib::server_http {
 public:
  explicit web_server(const ServiceContext& service, const ServerLimits& limits = ServerLimits());
  // Stops the server while this object is still whole: dlib's own destructor
  // waits for the connection threads only after this part is gone, and a
  // request still being served would then call a pure virtual on_connect.
  ~web_server() override { clear(); }

 private:
  // Unlike dlib's own routine, an empty reply writes nothing at all, and a
  // request that fails to parse or raises is closed without a reply or a log line.
  void on_connect(std::istream& in, std::ostream& out, const std::string& foreign_ip,
                  const std::string& local_ip, unsigned short foreign_port,
                  unsigned short local_port, dlib::uint64 connection_id) override;

  const std::string on_request(const dlib::incoming_things& incoming,
                               dlib::outgoing_things& outgoing) override;
  // The reply body for a request whose connection is closed at `give_up`.
  std::string answer(const dlib::incoming_things& incoming, dlib::outgoing_things& outgoing,
                     std::chrono::steady_clock::time_point give_up);

  RequestTally requests_;  // before service_, which points at them
  CauseLog causes_;
  ServiceContext service_;
  const unsigned long request_deadline_ms_;
  const unsigned long head_deadline_ms_;
  ConnectionCount connections_;
  IdleConnections idle_;
  ReplyBudget replies_;
};

}  // namespace tarn
