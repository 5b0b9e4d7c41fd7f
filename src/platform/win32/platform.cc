#include <cstdlib>
#include <ctime>
#include <iostream>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// The event that wait_for_stop_request waits on. Console control handlers
// are called without any context of ours, so the handler can reach the event
// only through this function's static; it lives to process end.
HANDLE stop_request_event() {
  static const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Runs on a thread that the system starts for the console event (Ctrl+C,
// Ctrl+Break, closing the window, logoff, shutdown).
BOOL WINAPI on_console_control(DWORD /*control*/) {
  ::SetEvent(stop_request_event());
  return TRUE;
}

bool stdin_is_console() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

}  // namespace

std::string win32_call_failed(const char* call, uint32_t error) {
  char text[512] = {};
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "failed";
  return std::string(call) + ": " + reason + " (error " + std::to_string(error) + ")";
}

Win32Platform::Win32Platform()
    : console_(make_win32_console()), service_control_(make_win32_service_control()) {}

// time_t is 32 bits in this 32-bit build and would end in January 2038, so
// the clock and the calendar conversion use the C library's 64-bit forms.
int64_t Win32Platform::now() { return static_cast<int64_t>(::_time64(nullptr)); }

bool Win32Platform::local_time(int64_t t, std::tm* out) {
  // The C library refuses times before 1970 itself; the test makes that
  // explicit and keeps a negative value from reaching it at all.
  if (t < 0) return false;
  const __time64_t value = static_cast<__time64_t>(t);
  return ::_localtime64_s(out, &value) == 0;
}

void Win32Platform::sleep_ms(int milliseconds) {
  ::Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

void Win32Platform::release_free_memory() {
  // The process heap decommits large free blocks itself; compacting it also
  // coalesces the small ones and releases what it can of them.
  ::HeapCompact(::GetProcessHeap(), 0);
}

void Win32Platform::run_closing_command() {
  // "pause" waits for a key press in the console window, so that the last
  // messages can be read before a window opened for this program closes.
  // When standard input is not a console (redirected from a file or a pipe,
  // as in scripted runs, or no console at all) there is nobody to press a
  // key: pause would eat a byte of the input or the command interpreter would
  // open a console of its own, so the run simply ends.
  if (!stdin_is_console()) return;
  std::cout.flush();
  std::system("pause");
}

void Win32Platform::wait_for_stop_request() {
  const HANDLE event = stop_request_event();
  if (!event) return;
  ::SetConsoleCtrlHandler(on_console_control, TRUE);
  ::WaitForSingleObject(event, INFINITE);
  ::SetConsoleCtrlHandler(on_console_control, FALSE);
}

Platform& default_platform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace tarn
