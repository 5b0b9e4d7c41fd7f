// tarn::Route: one kind of request the server answers, with every fact about
// it in one place: where it is found (path and method), what is read from
// it, the label it is counted under in the metrics, the line it is logged
// with, and what answers it. routes() holds one route per RequestKind, in
// the kinds' order (the order of the metrics); classify_request,
// dispatch_request and RequestTally all read it.
#pragma once

#include <array>
#include <cstddef>

#include "http/client_request.h"
#include "http/reply.h"
#include "http/service_context.h"

namespace tarn {

// The token service's paths start with this; the protocol version and the
// grant or renewal text follow it ("/tarn/2/<text>").
constexpr const char kServicePrefix[] = "/tarn";

// How a route's requests are found. A request is matched against the exact
// paths first, then against the protocol's requests under the service
// prefix, then against what is left under the prefix, then anything else.
enum class PathMatch {
  kExact,        // the path byte for byte (a request without a path is "/")
  kService,      // under the service prefix, of a protocol version served
  kUnderPrefix,  // under the service prefix, matched by no other route
  kAnyOther,     // matched by no other route
};

// What classify_request reads from a request besides its kind.
enum class RequestFields {
  kNone,
  kLeaseForm,            // the client's address and the acquisition form of its version
  kPathTail,             // the path after the version: a grant or renewal text
  kPathTailAndAddress,   // kPathTail, and the client's address
  kWholePath,            // the path as received
  kAdminKey,             // the client's address, the Authorization field, and the
                         // method, path and body that a signature covers
  kAdminForm,            // kAdminKey, and the token id and the administrator's name
};

enum class LogLevel { kNone, kInfo, kWarning };

struct Route {
  RequestKind kind;
  PathMatch match;
  const char* path;    // kExact only
  const char* method;  // nullptr: any method
  RequestFields fields;
  const char* metric_label;  // the "kind" label of tarn_requests_total
  LogLevel log_level;
  const char* log_text;  // for kWholePath, the path (made printable) follows it
  // The reply is a view of the whole pool or its history: large, built a few
  // at a time and counted against the reply budget (ReplyBudget).
  bool builds_view;
  Reply (*answer)(const ClientRequest& request, ServiceContext& service);
};

const std::array<Route, kRequestKindCount>& routes();

inline const Route& route_of(RequestKind kind) {
  return routes()[static_cast<std::size_t>(kind)];
}

}  // namespace tarn
