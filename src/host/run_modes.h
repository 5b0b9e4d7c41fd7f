// The two ways a server runs, side by side over the same local state and
// serving core, the same start-up check and the same way to start
// listening: the interactive console, and the service worker.
#pragma once

#include "host/local_state.h"
#include "host/serving_core.h"
#include "log/log.h"
#include "platform/platform.h"

namespace tarn {

// Result of run_service.
constexpr int kServiceStoppedNormally = 0;
// The stored port or address cannot be used, or the server cannot start.
constexpr int kServiceBadConfiguration = 1;
// Another program answers on the port, or the state cannot be written.
constexpr int kServiceCannotRun = 10;

// How often the worker looks at the stop event while the server runs.
constexpr int kStopPollMilliseconds = 2000;

// The console run: refuses a busy port, settles port and address with the
// operator, serves, and waits for the uninstall command; returns when it
// ends. Messages go through `log` (the console's own log).
void run_console(LocalState& local, ServingCore& core, Platform& platform, Log& log);

// Runs on the service thread while the service reports running: checks the
// stored listening configuration, serves on it until the service is asked
// to stop, then stops the server. Every refusal is logged at ERROR through
// `log` before it returns.
int run_service(LocalState& local, ServingCore& core, Platform& platform, Log& log);

}  // namespace tarn
