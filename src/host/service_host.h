// The service host's two entry points for the service manager: the service
// main function, which owns the local state and the serving core for the
// service's lifetime, and the control
// handler, which turns a stop request into the stop-pending report and the
// stop event. Both work on the process-wide state of service_state.h.
#pragma once

#include <cstdint>

namespace tarn {

// Runs on the thread the dispatcher starts for the service: reports start
// pending and running, runs the worker, reports stopped.
void service_main();

// Called by the dispatcher for each control. Only a stop request while the
// service is running does anything.
void control_handler(uint32_t control);

}  // namespace tarn
