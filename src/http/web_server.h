// tarn::web_server: the server's one network endpoint. dlib accepts each
// connection on a thread of its own; this class reads exactly one request
// from it, hands it to the request dispatch and writes at most one reply.
#pragma once

#include <dlib/server.h>

#include <string>

#include "http/connection_count.h"
#include "http/request_limits.h"
#include "http/request_tally.h"
#include "http/service_context.h"

namespace tarn {

class web_server : public dlib::server_http {
 public:
  // A connection still open `request_deadline_ms` after it was accepted is
  // shut down, so that clients that connect and send nothing (or trickle
  // bytes) cannot hold every connection thread of the server. The request
  // itself (head and body) must have arrived within the shorter
  // `head_deadline_ms`; the rest of the time is for writing the reply.
  static constexpr unsigned long kDefaultRequestDeadlineMs = 30000;
  // Connections served at once, all addresses together. Each one is a thread
  // of dlib's; beyond this the server stops accepting until one ends.
  static constexpr int kMaxConnections = 4000;

  explicit web_server(const ServiceContext& service,
                      unsigned long request_deadline_ms = kDefaultRequestDeadlineMs,
                      unsigned connections_per_address = connections_per_address_setting(),
                      unsigned long head_deadline_ms = kRequestHeadDeadlineMs)
      : causes_(service.log, service.platform),
        service_(service),
        request_deadline_ms_(request_deadline_ms),
        head_deadline_ms_(head_deadline_ms < request_deadline_ms ? head_deadline_ms
                                                                 : request_deadline_ms),
        connections_(connections_per_address) {
    set_max_connections(kMaxConnections);
    service_.requests = &requests_;
    service_.causes = &causes_;
  }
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

  RequestTally requests_;  // before service_, which points at them
  CauseLog causes_;
  ServiceContext service_;
  const unsigned long request_deadline_ms_;
  const unsigned long head_deadline_ms_;
  ConnectionCount connections_;
};

}  // namespace tarn
