// The two ways a server runs, side by side over the same local state and
// serving core, the same start-up check and the same way to start
// listening: the interactive console, and the service worker.
#pragma once

#include <string>

#include "host/exit_codes.h"
#include "host/local_state.h"
#include "host/serving_core.h"
#include "log/log.h"
#include "platform/platform.h"

namespace tarn {

// How often the worker looks at the stop event while the server runs.
constexpr int kStopPollMilliseconds = 2000;

// The console run: refuses a busy port, settles port and address with the
// operator, serves, and waits for the uninstall command; returns when it
// ends, with the process's exit code (host/exit_codes.h): a refusal to
// start is never 0. Messages go through `log` (the console's own log).
int run_console(LocalState& local, ServingCore& core, Platform& platform, Log& log);

// Runs on the service thread while the service reports running: checks the
// stored listening configuration, serves on it until the service is asked
// to stop, then stops the server. Every refusal is logged at ERROR through
// `log` before it returns, and its text, on one line, is left in `*reason`
// (untouched after a normal stop). Returns the process's exit code
// (host/exit_codes.h).
int run_service(LocalState& local, ServingCore& core, Platform& platform, Log& log,
                std::string* reason);

}  // namespace tarn
