// tarn::ServiceControl: the service manager's side of a service. The calls
// mirror StartServiceCtrlDispatcherA, RegisterServiceCtrlHandlerA,
// SetServiceStatus and the stop event (CreateEventA, SetEvent,
// WaitForSingleObject, CloseHandle); on POSIX they are systemd's notification
// protocol and SIGTERM/SIGINT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tarn {

// Service states, controls and accepted controls as the service manager numbers them.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceAcceptStop = 1;
// Win32 exit code that tells the service manager to read the service's own code.
constexpr uint32_t kErrorServiceSpecificError = 1066;
// The dispatcher could not reach a service manager.
constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;

// The status record that SetServiceStatus takes, field for field, and the
// reason for a stop with an error, for managers that show a status text
// (systemd's STATUS=; the Windows service manager has no such field).
struct ServiceStatus {
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
  std::string reason;  // one line; empty unless stopped with an error
};

// A manual-reset event, not signalled when made. Closed when destroyed.
class StopEvent {
 public:
  virtual ~StopEvent() = default;
  virtual void signal() = 0;
  // Tests the event without waiting.
  virtual bool is_signalled() = 0;
};

class ServiceControl {
 public:
  using MainFunction = void (*)();
  using ControlHandler = void (*)(uint32_t control);

  virtual ~ServiceControl() = default;

  // Hands the calling thread to the service manager; `service_main` runs on a
  // thread of its own. Returns the process exit code: 0 after a normal stop,
  // the system error code (1063) at once when no service manager can be
  // reached. On POSIX a service that reported itself stopped with an error
  // ends with that error (the service-specific code after 1066), so that
  // systemd marks the unit failed.
  virtual uint32_t run_dispatcher(MainFunction service_main) = 0;
  // False when no status handle could be had.
  virtual bool register_handler(ControlHandler handler) = 0;
  virtual bool set_status(const ServiceStatus& status) = 0;
  // Null on failure; `error` then holds the system error code.
  virtual std::unique_ptr<StopEvent> create_stop_event(uint32_t* error) = 0;
};

}  // namespace tarn
