#include "platform/win32/registry_key.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// The one message of the executable's message table (messages.mc): its text
// is "%1", so the event viewer shows an entry's single string as the whole
// entry.
constexpr DWORD kEventMessageId = 0xC0020100;
// Error, warning and information entries.
constexpr DWORD kTypesSupported = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE |
                                  EVENTLOG_INFORMATION_TYPE;

// An event source opened for one entry; deregistered when it goes.
class EventSource {
 public:
  explicit EventSource(const std::string& name)
      : handle_(::RegisterEventSourceA(nullptr, name.c_str())) {}
  ~EventSource() {
    if (handle_) ::DeregisterEventSource(handle_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

Status Win32Platform::register_event_source(const std::string& source,
                                            const std::string& message_file) {
  const std::string path = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source;
  RegistryKey key;
  LONG result = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                  key.receive(), nullptr);
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegCreateKeyExA", result));

  const DWORD types = kTypesSupported;
  result = ::RegSetValueExA(key.get(), "TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types);
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegSetValueExA", result));

  // A string value's size includes its terminating null.
  result = ::RegSetValueExA(key.get(), "EventMessageFile", 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(message_file.c_str()),
                            static_cast<DWORD>(message_file.size() + 1));
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegSetValueExA", result));
  return Status::ok();
}

void Win32Platform::report_event(const std::string& source, EventType type,
                                 const std::string& message) {
  // Opened and closed for every entry, so that no handle is kept between
  // messages; a source that cannot be opened loses the entry silently.
  EventSource event_source(source);
  if (!event_source.get()) return;
  const char* strings[] = {message.c_str()};
  ::ReportEventA(event_source.get(), static_cast<WORD>(type), 0, kEventMessageId, nullptr, 1, 0,
                 strings, nullptr);
}

}  // namespace tarn
