#include "host/service_worker.h"

#include <exception>
#include <memory>

#include "host/config_check.h"
#include "host/messages.h"
#include "host/service_state.h"
#include "http/web_server.h"

namespace {

constexpr const char kServiceRunning[] = "Service is running.";
constexpr const char kServiceStopped[] = "Service is stopped.";
constexpr const char kServerCannotStart[] = "Server cannot be started.";

// Logs a refusal at ERROR and keeps its text, on one line, as the reason.
int refuse(tarn::Log& log, std::string* reason, int code, const std::string& text) {
  log.error("%s", text.c_str());
  *reason = text;
  for (char& c : *reason) {
    if (c == '\n') c = ' ';
  }
  return code;
}

// Creates and starts the server on the stored port and address; null after
// logging why when it cannot listen there.
std::unique_ptr<tarn::web_server> start_listening(Data& data, tarn::Log& log,
                                                  std::string* reason) {
  auto server = std::make_unique<tarn::web_server>(data.service_context(log));
  try {
    server->set_listening_port(data.port);
    if (data.host_address != kAnyAddress) server->set_listening_ip(data.host_address);
    server->start_async();
  } catch (const std::exception& e) {
    // dlib's socket_error when the port cannot be bound. The address check
    // keeps dlib's own address error away, and nothing else the library
    // raises may end the service thread (and with it the process).
    refuse(log, reason, kServiceBadConfiguration,
           std::string(messages::kStartFailureHeading) + "\n" + e.what() + "\n" +
               kServerCannotStart);
    return nullptr;
  }
  return server;
}

}  // namespace

int run_service(Data& data, tarn::Log& log, std::string* reason) {
  if (!data.open_status().is_ok()) {
    return refuse(log, reason, kServiceCannotRun,
                  std::string(messages::kStateUnusable) + " " + data.open_status().message() +
                      ".");
  }
  if (is_port_in_use(data.platform(), data.port, data.host_address)) {
    return refuse(log, reason, kServiceCannotRun, messages::kInUseMessage);
  }
  if (!data.save_state()) {
    return refuse(log, reason, kServiceCannotRun,
                  std::string(messages::kStoreFailureLine1) + "\n" + messages::kStoreFailureLine2);
  }
  if (!is_valid_port(data.port)) {
    return refuse(log, reason, kServiceBadConfiguration,
                  is_allowed_port(data.port) ? messages::kOutOfRangeMessage
                                             : messages::kRefusedPortMessage);
  }
  if (!is_valid_address(data.host_address)) {
    return refuse(log, reason, kServiceBadConfiguration, messages::kAddressQuestion);
  }

  std::unique_ptr<tarn::web_server> server = start_listening(data, log, reason);
  if (!server) return kServiceBadConfiguration;
  log.info("%s", kServiceRunning);
  data.warn_if_no_pool(log);
  while (!service_stop_requested()) data.platform().sleep_ms(kStopPollMilliseconds);
  server.reset();  // stops listening and closes the connections
  log.info("%s", kServiceStopped);
  return kServiceStoppedNormally;
}
