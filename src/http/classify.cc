// Reads what a request asks for from its path (query string included, exactly
// as received), its method word and its request fields, by the route table.
#include <cctype>
#include <cstring>
#include <string>

#include "http/dispatch.h"
#include "http/protocol.h"
#include "http/request_limits.h"
#include "http/route.h"

namespace tarn {
namespace {

std::string field(const dlib::incoming_things& incoming, const char* name) {
  const auto it = incoming.queries.find(name);
  return it == incoming.queries.end() ? std::string() : it->second;
}

struct ProtocolVersion {
  int version = 1;
  std::size_t digit_count = 0;
};

// The digits right after the separator that follows the prefix. They must end
// at "/", "&" or the end of the path; anything else, or a fourth digit, makes
// the request a version 1 request.
ProtocolVersion read_version(const std::string& path, std::size_t prefix_length) {
  ProtocolVersion result;
  int value = 0;
  for (std::size_t i = prefix_length + 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/' || c == '&') break;
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > 99) return result;
    value = value * 10 + (c - '0');
    ++result.digit_count;
  }
  if (value != 0) result.version = value;
  return result;
}

bool method_matches(const Route& route, const std::string& method) {
  return route.method == nullptr || method == route.method;
}

bool path_is(const Route& route, const std::string& path) {
  return path.empty() ? std::strcmp(route.path, "/") == 0 : path == route.path;
}

// The first route of `match` that takes `method`. The table ends each kind
// of match with a route for any method; Ignored stands for none.
const Route& first_route(PathMatch match, const std::string& method) {
  for (const Route& route : routes()) {
    if (route.match == match && method_matches(route, method)) return route;
  }
  return route_of(RequestKind::Ignored);
}

const Route* exact_route(const std::string& path, const std::string& method) {
  for (const Route& route : routes()) {
    if (route.match == PathMatch::kExact && path_is(route, path) &&
        method_matches(route, method)) {
      return &route;
    }
  }
  return nullptr;
}

// Where a request under the service prefix is found: the route, and for a
// protocol version served, where the path's tail starts.
struct ServiceMatch {
  const Route* route = nullptr;
  int version = 1;
  std::size_t tail_start = 0;
};

ServiceMatch match_service(const std::string& path, const std::string& method) {
  const std::size_t prefix_length = std::strlen(kServicePrefix);
  const ProtocolVersion version = read_version(path, prefix_length);
  ServiceMatch match;
  match.version = version.version;
  match.tail_start = prefix_length + 1;
  if (version.version == 2) {
    match.tail_start += version.digit_count + 1;
  } else if (version.version != 1) {
    match.route = &first_route(PathMatch::kUnderPrefix, method);
    return match;
  }
  for (const Route& route : routes()) {
    if (route.match == PathMatch::kService && method_matches(route, method)) {
      match.route = &route;
      return match;
    }
  }
  match.route = &first_route(PathMatch::kUnderPrefix, method);
  return match;
}

bool within_field_limit(const ClientRequest& request) {
  for (const std::string* field : {&request.token_id, &request.login, &request.computer,
                                   &request.app_version}) {
    if (field->size() > kMaxProtocolFieldBytes) return false;
  }
  return true;
}

// A field over the limit makes the whole request ignored rather than cut:
// a shortened login or token id would be a record the client never sent.
void read_lease_form(const dlib::incoming_things& incoming, int version, ClientRequest* request) {
  request->ip = incoming.foreign_ip;
  request->login = field(incoming, protocol::kLoginField);
  if (version == 1) {
    request->token_id = field(incoming, protocol::kComputerField);
  } else {
    request->token_id = field(incoming, protocol::kTokenIdField);
    request->computer = field(incoming, protocol::kComputerField);
    request->app_version = field(incoming, protocol::kAppVersionField);
  }
  if (!within_field_limit(*request)) *request = ClientRequest{};
}

void read_admin_key(const dlib::incoming_things& incoming, ClientRequest* request) {
  request->ip = incoming.foreign_ip;
  const auto authorization = incoming.headers.find("Authorization");
  if (authorization != incoming.headers.end()) request->authorization = authorization->second;
  request->method = incoming.request_type;
  request->target = incoming.path;
  request->body = incoming.body;
}

ClientRequest read_fields(const Route& route, const dlib::incoming_things& incoming,
                          const ServiceMatch& service) {
  ClientRequest request;
  request.kind = route.kind;
  switch (route.fields) {
    case RequestFields::kNone:
      break;
    case RequestFields::kLeaseForm:
      read_lease_form(incoming, service.version, &request);
      break;
    case RequestFields::kPathTailAndAddress:
      request.ip = incoming.foreign_ip;
      [[fallthrough]];
    case RequestFields::kPathTail:
      // substr raises out_of_range when the path ends before the text can
      // start; the request then ends without a reply.
      request.path_tail = incoming.path.substr(service.tail_start);
      break;
    case RequestFields::kWholePath:
      request.path_tail = incoming.path;
      break;
    case RequestFields::kAdminForm:
      request.token_id = field(incoming, protocol::kTokenIdField);
      request.actor = field(incoming, protocol::kAdminActorField);
      [[fallthrough]];
    case RequestFields::kAdminKey:
      read_admin_key(incoming, &request);
      break;
  }
  return request;
}

}  // namespace

ClientRequest classify_request(const dlib::incoming_things& incoming) {
  const std::string& path = incoming.path;
  const std::string& method = incoming.request_type;
  if (const Route* route = exact_route(path, method)) {
    return read_fields(*route, incoming, ServiceMatch());
  }
  if (path.compare(0, std::strlen(kServicePrefix), kServicePrefix) != 0) {
    return read_fields(first_route(PathMatch::kAnyOther, method), incoming, ServiceMatch());
  }
  const ServiceMatch service = match_service(path, method);
  return read_fields(*service.route, incoming, service);
}

}  // namespace tarn
