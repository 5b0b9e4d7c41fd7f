// The service worker: checks the stored listening configuration, serves on
// it until the service is asked to stop, then stops the server.
#include <string>
#include <vector>

#include "host/config_check.h"
#include "host/messages.h"
#include "host/run_modes.h"
#include "host/service_state.h"
#include "host/startup_check.h"

namespace tarn {
namespace {

constexpr const char kRunningLine[] = "Service is running.";
constexpr const char kStoppedLine[] = "Service is stopped.";
constexpr const char kServerCannotStart[] = "Server cannot be started.";

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace

int run_service(LocalState& local, ServingCore& core, Platform& platform, Log& log) {
  const std::vector<std::string> refusal = startup_refusal(local, core, platform);
  if (!refusal.empty()) {
    log.error("%s", joined(refusal).c_str());
    return kServiceCannotRun;
  }
  if (!is_valid_port(local.port())) {
    log.error("%s", is_allowed_port(local.port()) ? messages::kOutOfRangeMessage
                                                  : messages::kRefusedPortMessage);
    return kServiceBadConfiguration;
  }
  if (!is_valid_address(local.address())) {
    log.error("%s", messages::kAddressQuestion);
    return kServiceBadConfiguration;
  }

  const Status started = core.start(log);
  if (!started.is_ok()) {
    log.error("%s\n%s\n%s", messages::kStartFailureHeading, started.message().c_str(),
              kServerCannotStart);
    return kServiceBadConfiguration;
  }
  log.info("%s", kRunningLine);
  core.warn_if_no_pool(log);
  while (!service_stop_requested()) platform.sleep_ms(kStopPollMilliseconds);
  core.stop();  // stops listening and closes the connections
  log.info("%s", kStoppedLine);
  return kServiceStoppedNormally;
}

}  // namespace tarn
