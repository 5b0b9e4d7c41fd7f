#include "http/dispatch.h"

#include "host/data.h"

// Until the protocol is wired in, every request is read and closed unanswered.
ClientRequest classify_request(const dlib::incoming_things& /*incoming*/) {
  return ClientRequest{};
}

std::string dispatch_request(const ClientRequest& /*request*/, Data& /*data*/) {
  return std::string();
}
