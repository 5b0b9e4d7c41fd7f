// PosixPlatform: TARN's platform on Linux and other POSIX systems. The state
// value lives in a file, the event log is syslog, the service manager is
// systemd (its notification socket and SIGTERM), colours are terminal escapes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarn {

std::unique_ptr<Console> make_posix_console();
std::unique_ptr<ServiceControl> make_posix_service_control();

class PosixPlatform : public Platform {
 public:
  PosixPlatform();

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
  void watch_stop_requests() override;
  void wait_for_stop_request() override;

 private:
  std::unique_ptr<Console> console_;
  std::unique_ptr<ServiceControl> service_control_;
};

}  // namespace tarn
