// Reads what a request asks for from its path (query string included, exactly
// as received), its method word and its request fields.
#include <cctype>

#include "http/dispatch.h"
#include "http/protocol.h"
#include "http/request_limits.h"
#include "pool/pool_definition.h"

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

bool within_field_limit(const ClientRequest& request) {
  for (const std::string* field : {&request.token_id, &request.login, &request.computer,
                                   &request.app_version}) {
    if (field->size() > tarn::kMaxProtocolFieldBytes) return false;
  }
  return true;
}

// A field over the limit makes the whole request ignored rather than cut:
// a shortened login or token id would be a record the client never sent.
ClientRequest acquisition(const dlib::incoming_things& incoming, int version) {
  ClientRequest request;
  request.kind = RequestKind::Acquire;
  request.ip = incoming.foreign_ip;
  request.login = field(incoming, protocol::kLoginField);
  if (version == 1) {
    request.token_id = field(incoming, protocol::kComputerField);
  } else {
    request.token_id = field(incoming, protocol::kTokenIdField);
    request.computer = field(incoming, protocol::kComputerField);
    request.app_version = field(incoming, protocol::kAppVersionField);
  }
  if (!within_field_limit(request)) return ClientRequest{};
  return request;
}

ClientRequest with_path(RequestKind kind, std::string path) {
  ClientRequest request;
  request.kind = kind;
  request.path_tail = std::move(path);
  return request;
}

ClientRequest administration(const dlib::incoming_things& incoming, RequestKind kind) {
  ClientRequest request;
  request.kind = kind;
  request.ip = incoming.foreign_ip;
  const auto authorization = incoming.headers.find("Authorization");
  if (authorization != incoming.headers.end()) request.authorization = authorization->second;
  if (kind == RequestKind::AdminRelease) {
    request.token_id = field(incoming, protocol::kTokenIdField);
    request.actor = field(incoming, protocol::kAdminActorField);
  }
  return request;
}

// The read-only views outside the protocol's prefix, on their exact paths.
RequestKind operator_view(const std::string& path, const std::string& method) {
  if (method != protocol::kViewMethod) return RequestKind::Ignored;
  if (path == "/api/v1/status") return RequestKind::StatusJson;
  if (path == "/metrics") return RequestKind::Metrics;
  if (path == "/dashboard") return RequestKind::Dashboard;
  return RequestKind::Ignored;
}

}  // namespace

ClientRequest classify_request(const dlib::incoming_things& incoming) {
  const tarn::PoolDefinition& definition = tarn::pool_definition();
  const std::string& path = incoming.path;
  if (path == definition.probe_path) return with_path(RequestKind::Probe, "");
  if (path.empty() || path == "/") return with_path(RequestKind::StatusPage, "");
  if (path == protocol::kAdminReleasePath && incoming.request_type == protocol::kAcquireMethod) {
    return administration(incoming, RequestKind::AdminRelease);
  }
  if (path == protocol::kAdminLeasesPath && incoming.request_type == "GET") {
    return administration(incoming, RequestKind::AdminLeases);
  }
  if (const RequestKind view = operator_view(path, incoming.request_type);
      view != RequestKind::Ignored) {
    return with_path(view, "");
  }

  const std::string prefix = definition.service_prefix;
  if (path.compare(0, prefix.size(), prefix) != 0) {
    return ClientRequest{};  // Ignored
  }

  const ProtocolVersion version = read_version(path, prefix.size());
  std::size_t tail_start = prefix.size() + 1;
  if (version.version == 2) {
    tail_start += version.digit_count + 1;
  } else if (version.version != 1) {
    return with_path(RequestKind::Unsupported, path);
  }

  if (incoming.request_type == protocol::kRenewMethod) {
    // substr raises out_of_range when the path ends before the renewal text
    // can start; the request then ends without a reply.
    return with_path(RequestKind::Renew, path.substr(tail_start));
  }
  if (incoming.request_type == protocol::kAcquireMethod) {
    return acquisition(incoming, version.version);
  }
  if (incoming.request_type == protocol::kReleaseMethod) {
    // The grant text is read from the path as a renewal text is.
    return with_path(RequestKind::Release, path.substr(tail_start));
  }
  return with_path(RequestKind::Unsupported, path);
}
