#include "host/service_host.h"

#include <cstdio>

#include "host/entry.h"
#include "host/guidance.h"
#include "host/local_state.h"
#include "host/run_modes.h"
#include "host/service_state.h"
#include "host/serving_core.h"
#include "host/state_key.h"
#include "log/console_log.h"
#include "log/service_log.h"
#include "pool/pool_definition.h"

namespace tarn {

namespace {

// Sets the status record's changing fields and reports it; the caller holds
// the state's mutex. False when the service manager did not take the report.
bool report_status(ServiceHostState& state, uint32_t current_state, uint32_t controls_accepted,
                   uint32_t win32_exit_code, uint32_t specific_exit_code, uint32_t check_point) {
  state.status.service_type = tarn::kServiceWin32OwnProcess;
  state.status.current_state = current_state;
  state.status.controls_accepted = controls_accepted;
  state.status.win32_exit_code = win32_exit_code;
  state.status.service_specific_exit_code = specific_exit_code;
  state.status.check_point = check_point;
  state.status.wait_hint = 0;
  return state.status_handle && state.status_handle->set_status(state.status);
}

// The stopped report after the worker has returned. A refusal is reported as
// the service's own error, with its reason, so that the service manager
// shows the service as failed and why; a normal stop reports success.
bool report_stopped_after(ServiceHostState& state, int worker_result, const std::string& reason) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stop_event.reset();
  if (worker_result == tarn::kExitStopped) {
    return report_status(state, tarn::kServiceStopped, 0, 0, 0, 3);
  }
  state.status.reason = reason;
  const bool reported = report_status(state, tarn::kServiceStopped, 0,
                                      tarn::kErrorServiceSpecificError,
                                      static_cast<uint32_t>(worker_result), 3);
  state.status.reason.clear();
  return reported;
}

// Makes the stop event, reports running, runs the worker and reports
// stopped. False when the stopped report was not taken.
bool serve_until_stopped(ServiceHostState& state, tarn::ServiceControl& control,
                         tarn::LocalState& local, tarn::ServingCore& core, tarn::Log& log) {
  uint32_t error = 0;
  std::unique_ptr<tarn::StopEvent> stop_event = control.create_stop_event(&error);
  if (!stop_event) {
    log.flush();
    std::lock_guard<std::mutex> lock(state.mutex);
    return report_status(state, tarn::kServiceStopped, 0, error, 0, 1);
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stop_event = std::move(stop_event);
    if (!report_status(state, tarn::kServiceRunning, tarn::kServiceAcceptStop, 0, 0, 0)) {
      log.error("ServiceMain / SetServiceStatus SERVICE_RUNNING failed.");
    }
  }
  std::string reason;
  const int result = tarn::run_service(local, core, *state.platform, log, &reason);
  // Once stopped is reported the service manager may end the process at any
  // moment: what the run logged goes out first. The reason for a refusal goes
  // to standard error too, where a manager without syslog (a container,
  // runit) keeps it.
  log.flush();
  if (!reason.empty()) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
  }
  return report_stopped_after(state, result, reason);
}

}  // namespace

void service_main() {
  ServiceHostState& state = service_host_state();
  tarn::Platform& platform = *state.platform;
  tarn::ServiceLog service_log(platform);
  process_log().threshold = service_log.threshold;

  install_pool_definition();
  tarn::LocalState local(tarn::kStateKeyIdText, platform, service_log);
  tarn::ServingCore core(local, platform, service_log);

  tarn::ServiceControl& control = platform.service_control();
  if (!control.register_handler(&control_handler)) return;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.status_handle = &control;
    state.log = &service_log;
    if (!report_status(state, tarn::kServiceStartPending, 0, 0, 0, 0)) {
      service_log.error("ServiceMain / SetServiceStatus SERVICE_START_PENDING failed.");
    }
  }
  if (!serve_until_stopped(state, control, local, core, service_log)) {
    service_log.error("ServiceMain / SetServiceStatus SERVICE_STOPPED failed.");
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log = nullptr;
}

void control_handler(uint32_t control) {
  ServiceHostState& state = service_host_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Stop is accepted only while running (the start-pending report accepts no
  // controls); anything else changes nothing and is not answered.
  if (control != tarn::kServiceControlStop ||
      state.status.current_state != tarn::kServiceRunning) {
    return;
  }
  if (!report_status(state, tarn::kServiceStopPending, 0, 0, 0, 4)) {
    const char kFailed[] = "ServiceCtrlHandler / SetServiceStatus returned error";
    if (state.log) {
      state.log->error("%s", kFailed);
    } else {
      tarn::ServiceLog(*state.platform).error("%s", kFailed);
    }
  }
  if (state.stop_event) state.stop_event->signal();
}

int run_service_mode(const std::string& program_path) {
  tarn::Platform& platform = tarn::default_platform();
  // An unregistered source only costs the event viewer its message text.
  static_cast<void>(platform.register_event_source(tarn::kEventSourceName, program_path));
  bind_service_host(platform);
  const uint32_t result = platform.service_control().run_dispatcher(&service_main);
  if (result == tarn::kErrorFailedServiceControllerConnect) {
    std::fprintf(stderr, "%s\n", started_by_hand_line(program_path).c_str());
  }
  return static_cast<int>(result);
}

}  // namespace tarn
