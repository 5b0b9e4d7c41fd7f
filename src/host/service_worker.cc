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

// Logs a refusal at ERROR and keeps its text, on one line, as the reason.
int refuse(Log& log, std::string* reason, int code, const std::string& text) {
  log.error("%s", text.c_str());
  *reason = text;
  for (char& c : *reason) {
    if (c == '\n') c = ' ';
  }
  return code;
}

}  // namespace

int run_service(LocalState& local, ServingCore& core, Platform& platform, Log& log,
                std::string* reason) {
  const std::vector<std::string> refusal = startup_refusal(local, core, platform);
  if (!refusal.empty()) return refuse(log, reason, kExitCannotRun, joined(refusal));
  if (!is_valid_port(local.port())) {
    return refuse(log, reason, kExitBadConfiguration,
                  is_allowed_port(local.port()) ? messages::kOutOfRangeMessage
                                                : messages::kRefusedPortMessage);
  }
  if (!is_valid_address(local.address())) {
    return refuse(log, reason, kExitBadConfiguration, messages::kAddressQuestion);
  }

  const Status started = core.start(log);
  if (!started.is_ok()) {
    // dlib's socket_error when the port cannot be bound, among others.
    return refuse(log, reason, kExitBadConfiguration,
                  std::string(messages::kStartFailureHeading) + "\n" + started.message() + "\n" +
                      kServerCannotStart);
  }
  log.info("%s", kRunningLine);
  core.warn_if_no_pool(log);
  while (!service_stop_requested()) platform.sleep_ms(kStopPollMilliseconds);
  core.stop();  // stops listening and closes the connections
  log.info("%s", kStoppedLine);
  return kExitStopped;
}

}  // namespace tarn
