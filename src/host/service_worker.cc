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

// Creates and starts the server on the stored port and address; null after
// logging why when it cannot listen there.
std::unique_ptr<tarn::web_server> start_listening(Data& data, tarn::Log& log) {
  auto server = std::make_unique<tarn::web_server>(data.service_context(log));
  try {
    server->set_listening_port(data.port);
    if (data.host_address != kAnyAddress) server->set_listening_ip(data.host_address);
    server->start_async();
  } catch (const std::exception& e) {
    // dlib's socket_error when the port cannot be bound. The address check
    // keeps dlib's own address error away, and nothing else the library
    // raises may end the service thread (and with it the process).
    log.error("%s\n%s\n%s", messages::kStartFailureHeading, e.what(), kServerCannotStart);
    return nullptr;
  }
  return server;
}

}  // namespace

int run_service(Data& data, tarn::Log& log) {
  if (!data.open_status().is_ok()) {
    log.error("%s %s.", messages::kStateUnusable, data.open_status().message().c_str());
    return kServiceCannotRun;
  }
  if (is_port_in_use(data.platform(), data.port, data.host_address)) {
    log.error("%s", messages::kInUseMessage);
    return kServiceCannotRun;
  }
  const tarn::Status saved = data.save_state();
  if (!saved.is_ok()) {
    log.error("%s\n%s.\n%s", messages::kStoreFailureLine1, saved.message().c_str(),
              messages::kStoreFailureLine2);
    return kServiceCannotRun;
  }
  if (!is_valid_port(data.port)) {
    log.error("%s", is_allowed_port(data.port) ? messages::kOutOfRangeMessage
                                               : messages::kRefusedPortMessage);
    return kServiceBadConfiguration;
  }
  if (!is_valid_address(data.host_address)) {
    log.error("%s", messages::kAddressQuestion);
    return kServiceBadConfiguration;
  }

  std::unique_ptr<tarn::web_server> server = start_listening(data, log);
  if (!server) return kServiceBadConfiguration;
  log.info("%s", kServiceRunning);
  data.warn_if_no_pool(log);
  while (!service_stop_requested()) data.platform().sleep_ms(kStopPollMilliseconds);
  server.reset();  // stops listening and closes the connections
  log.info("%s", kServiceStopped);
  return kServiceStoppedNormally;
}
