#include "http/web_server.h"

#include <dlib/timeout.h>

#include "http/dispatch.h"

namespace tarn {

void web_server::on_connect(std::istream& in, std::ostream& out, const std::string& foreign_ip,
                            const std::string& local_ip, unsigned short foreign_port,
                            unsigned short local_port, dlib::uint64 connection_id) {
  // Shutting the socket down makes the pending read fail, which ends the
  // request below like any other broken one. Destroying the watchdog on the
  // way out waits for a callback that is already running.
  dlib::timeout watchdog([this, connection_id] { shutdown_connection(connection_id); },
                         request_deadline_ms_);
  try {
    dlib::incoming_things incoming(foreign_ip, local_ip, foreign_port, local_port);
    dlib::outgoing_things outgoing;
    const unsigned long max_content_length = get_max_content_length();
    dlib::parse_http_request(in, incoming, max_content_length);
    dlib::read_body(in, incoming);
    const std::string reply = on_request(incoming, outgoing);
    if (!reply.empty()) dlib::write_http_response(out, outgoing, reply);
  } catch (const dlib::http_parse_error&) {
    // A malformed or oversized request is closed without a reply.
  } catch (const std::exception&) {
    // So is one whose handling failed; the client sees the connection close.
  }
}

const std::string web_server::on_request(const dlib::incoming_things& incoming,
                                         dlib::outgoing_things& outgoing) {
  const ClientRequest request = classify_request(incoming);
  Reply reply = dispatch_request(request, service_);
  // dlib writes the headers in name order: Content-Length, then this one.
  outgoing.headers["Content-Type"] = reply.content_type;
  return std::move(reply.body);
}

}  // namespace tarn
