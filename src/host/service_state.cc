/*
 * Keeps one ServiceHostState in a function-local static made on first use; binding and the stop
 * check lock its mutex.
 */
#include "host/service_state.h"

namespace tarn {

ServiceHostState& service_host_state() {
  static ServiceHostState state;
  return state;
}

void bind_service_host(tarn::Platform& platform) {
  ServiceHostState& state = service_host_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.platform = &platform;
  // A new run starts from a default status with no handle, stop event or log.
  state.status = tarn::ServiceStatus();
  state.status_handle = nullptr;
  state.stop_event.reset();
  state.log = nullptr;
}

bool service_stop_requested() {
  ServiceHostState& state = service_host_state();
  std::lock_guard<std::mutex> lock(state.mutex);
  return !state.stop_event || state.stop_event->is_signalled();
}

}  // namespace tarn
