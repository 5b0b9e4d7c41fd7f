#include <atomic>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// The service manager calls the service main function and the control
// handler without any context of ours (RegisterServiceCtrlHandlerA has no
// context argument), so the trampolines below find TARN's callbacks through
// these two statics. A process hosts one service, so one of each is enough;
// they are set before the service manager can call the trampolines and
// atomic because the main function runs on the dispatcher's service thread
// while the handler runs on the main thread.
std::atomic<ServiceControl::MainFunction> g_service_main{nullptr};
std::atomic<ServiceControl::ControlHandler> g_control_handler{nullptr};

VOID WINAPI service_main_trampoline(DWORD /*argc*/, LPSTR* /*argv*/) {
  if (const auto service_main = g_service_main.load()) service_main();
}

VOID WINAPI control_handler_trampoline(DWORD control) {
  if (const auto handler = g_control_handler.load()) handler(static_cast<uint32_t>(control));
}

// A manual-reset event, closed when it goes.
class Win32StopEvent : public StopEvent {
 public:
  explicit Win32StopEvent(HANDLE handle) : handle_(handle) {}
  ~Win32StopEvent() override { ::CloseHandle(handle_); }
  Win32StopEvent(const Win32StopEvent&) = delete;
  Win32StopEvent& operator=(const Win32StopEvent&) = delete;

  void signal() override { ::SetEvent(handle_); }
  bool is_signalled() override { return ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

class Win32ServiceControl : public ServiceControl {
 public:
  uint32_t run_dispatcher(MainFunction service_main) override {
    g_service_main = service_main;
    // The service runs in a process of its own, so its name is not looked
    // at: an empty name and the terminating entry of two nulls.
    char empty_name[] = "";
    SERVICE_TABLE_ENTRYA table[] = {{empty_name, service_main_trampoline}, {nullptr, nullptr}};
    if (::StartServiceCtrlDispatcherA(table)) return 0;
    return static_cast<uint32_t>(::GetLastError());
  }

  bool register_handler(ControlHandler handler) override {
    g_control_handler = handler;
    status_handle_ = ::RegisterServiceCtrlHandlerA("", control_handler_trampoline);
    return status_handle_ != nullptr;
  }

  bool set_status(const ServiceStatus& status) override {
    SERVICE_STATUS record;
    record.dwServiceType = status.service_type;
    record.dwCurrentState = status.current_state;
    record.dwControlsAccepted = status.controls_accepted;
    record.dwWin32ExitCode = status.win32_exit_code;
    record.dwServiceSpecificExitCode = status.service_specific_exit_code;
    record.dwCheckPoint = status.check_point;
    record.dwWaitHint = status.wait_hint;
    return ::SetServiceStatus(status_handle_, &record) != 0;
  }

  std::unique_ptr<StopEvent> create_stop_event(uint32_t* error) override {
    const HANDLE handle = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!handle) {
      *error = static_cast<uint32_t>(::GetLastError());
      return nullptr;
    }
    return std::make_unique<Win32StopEvent>(handle);
  }

 private:
  // Set once by register_handler on the service thread, before the service
  // manager sends any control; read by both threads afterwards.
  std::atomic<SERVICE_STATUS_HANDLE> status_handle_{nullptr};
};

}  // namespace

std::unique_ptr<ServiceControl> make_win32_service_control() {
  return std::make_unique<Win32ServiceControl>();
}

}  // namespace tarn
