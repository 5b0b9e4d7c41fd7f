// Win32Platform: TARN's platform on Windows. The state value lives in the
// registry, entries go to the event log, the service manager is the Windows
// service control manager, colours and the title are console attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarn {

std::unique_ptr<Console> make_win32_console();
std::unique_ptr<ServiceControl> make_win32_service_control();

// "<call>: <the system's text> (error <code>)", the message of a Status made
// from a failed Windows call.
std::string win32_call_failed(const char* call, uint32_t error);

class Win32Platform : public Platform {
 public:
  Win32Platform();

  int64_t now() override;
  bool local_time(int64_t t, std::tm* out) override;
  void sleep_ms(int milliseconds) override;
  void release_free_memory() override;

  std::unique_ptr<StateStore> open_state_store(const std::string& key_id) override;
  std::unique_ptr<LogDirectory> open_log_directory() override;

  Status register_event_source(const std::string& source,
                               const std::string& message_file) override;
  void report_event(const std::string& source, EventType type,
                    const std::string& message) override;

  Console& console() override { return *console_; }
  bool probe_tcp(const std::string& address, int port) override;
  Status ipv4_addresses(std::vector<std::string>* addresses) override;
  ListenBlock try_listen(const std::string& address, int port) override;
  Status port_holder(int port, PortHolder* holder) override;
  std::string host_name() override;
  ServiceControl& service_control() override { return *service_control_; }
  void run_closing_command() override;
  // watch_stop_requests keeps its default: Ctrl+C and closing the window end
  // a console program's process, and with it the server; the stored state
  // stays, and the next start serves without asking.
  void wait_for_stop_request() override;

 private:
  std::unique_ptr<Console> console_;
  std::unique_ptr<ServiceControl> service_control_;
};

}  // namespace tarn
