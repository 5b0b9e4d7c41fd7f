// The service worker: checks the stored listening configuration, serves on
// it until the service is asked to stop, then stops the server.
#pragma once

#include <string>

#include "host/data.h"
#include "host/exit_codes.h"
#include "log/log.h"

// Result of run_service: the process's exit codes.
constexpr int kServiceStoppedNormally = kExitStopped;
constexpr int kServiceBadConfiguration = kExitBadConfiguration;
constexpr int kServiceCannotRun = kExitCannotRun;

// How often the worker looks at the stop event while the server runs.
constexpr int kStopPollMilliseconds = 2000;

// Runs on the service thread while the service reports running. Every refusal
// is logged at ERROR through `log` before it returns, and its text, on one
// line, is left in `*reason` (untouched after a normal stop).
int run_service(Data& data, tarn::Log& log, std::string* reason);
