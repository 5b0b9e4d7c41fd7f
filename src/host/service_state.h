// The process-wide state of the service host: the status record, the status
// handle and the stop event. The service main function (on the service
// thread) and the control handler (on the dispatcher's thread) share it;
// `mutex` keeps a status change and its report together.
#pragma once

#include <memory>
#include <mutex>

#include "log/log.h"
#include "platform/platform.h"

namespace tarn {

struct ServiceHostState {
  // The platform whose service manager and event log the service uses; the
  // service main function and the handler are plain functions and find it here.
  tarn::Platform* platform = nullptr;

  std::mutex mutex;  // guards the members below
  tarn::ServiceStatus status;
  // The status handle: the service control through which the handler was
  // registered; null until then. Every status report goes through it.
  tarn::ServiceControl* status_handle = nullptr;
  // Made by the service main function before it reports running, closed
  // after the worker has returned; null outside that span.
  std::unique_ptr<tarn::StopEvent> stop_event;
  // The service main function's log while it runs, so that what the handler
  // logs joins the same queue and the event log keeps the order things
  // happened in; null outside that span.
  tarn::Log* log = nullptr;
};

ServiceHostState& service_host_state();

// Forgets any earlier service run and makes `platform` the one that the next
// run uses. The entry calls it before the dispatcher; tests call it between runs.
void bind_service_host(tarn::Platform& platform);

// True once the stop event is signalled, or when there is no stop event (then
// nothing can stop a wait, so there is nothing to wait for).
bool service_stop_requested();

}  // namespace tarn
