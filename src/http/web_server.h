// tarn::web_server: the server's one network endpoint. dlib accepts each
// connection on a thread of its own; this class reads exactly one request
// from it, hands it to the request dispatch and writes at most one reply.
#pragma once

#include <dlib/server.h>

#include <cstddef>
#include <string>

#include "http/connection_count.h"
#include "http/idle_connections.h"
#include "http/reply_budget.h"
#include "http/request_limits.h"
#include "http/request_tally.h"
#include "http/service_context.h"

namespace tarn {

// What one server allows its clients; tests choose smaller figures.
struct ServerLimits {
  // A connection still open this long after it was accepted is shut down, so
  // that clients that connect and send nothing (or trickle bytes) cannot hold
  // every connection thread of the server.
  unsigned long request_deadline_ms = 30000;
  // The request itself (head and body) must have arrived within this shorter
  // time; the rest is for writing the reply.
  unsigned long head_deadline_ms = kRequestHeadDeadlineMs;
  unsigned connections_per_address = connections_per_address_setting();
  // Connections served at once, all addresses together. Each one is a thread
  // of dlib's; beyond this the server stops accepting until one ends. Near
  // it (within a twentieth), each new connection closes the one that has
  // waited longest for its request head, so that the total never fills up
  // with connections that send nothing.
  unsigned total_connections = 4000;
  // The bytes that replies larger than kSmallReplyBytes may hold while they
  // wait to be written (ReplyBudget).
  std::size_t reply_budget_bytes = std::size_t{64} << 20;
};

class web_server : public dlib::server_http {
 public:
  // Every reply of the token protocol and the probe is far smaller.
  static constexpr std::size_t kSmallReplyBytes = 16 * 1024;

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

  RequestTally requests_;  // before service_, which points at it
  ServiceContext service_;
  const unsigned long request_deadline_ms_;
  const unsigned long head_deadline_ms_;
  ConnectionCount connections_;
  IdleConnections idle_;
  ReplyBudget replies_;
};

}  // namespace tarn
