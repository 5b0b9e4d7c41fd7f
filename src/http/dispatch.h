// The client protocol and the operator's views: classify_request reads what a
// parsed request asks for; dispatch_request acts on it and returns the reply.
// An empty body means the connection is closed without any reply.
#pragma once

#include <string>

#include <dlib/server.h>

#include "http/client_request.h"
#include "http/reply.h"
#include "http/protocol.h"
#include "http/service_context.h"

namespace tarn {

ClientRequest classify_request(const dlib::incoming_things& incoming);
tarn::Reply dispatch_request(const ClientRequest& request, tarn::ServiceContext& service);

}  // namespace tarn
