// The service worker: checks the stored listening configuration, serves on
// it until the service is asked to stop, then stops the server.
#pragma once

#include "host/data.h"
#include "log/log.h"

// Result of run_service.
constexpr int kServiceStoppedNormally = 0;
// The stored port or address cannot be used, or the server cannot start.
constexpr int kServiceBadConfiguration = 1;
// Another program answers on the port, or the state cannot be written.
constexpr int kServiceCannotRun = 10;

// How often the worker looks at the stop event while the server runs.
constexpr int kStopPollMilliseconds = 2000;

// Runs on the service thread while the service reports running. Every refusal
// is logged at ERROR through `log` before it returns.
int run_service(Data& data, tarn::Log& log);
