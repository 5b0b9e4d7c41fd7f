// tarn::Platform: everything TARN takes from the operating system, behind one
// interface. The core never calls the OS itself; the build picks the backend
// (posix/ or win32/), and tests swap in a fake. Backends turn errno or
// GetLastError into a Status on the spot and never log.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log_directory.h"
#include "platform/network.h"
#include "platform/service_control.h"
#include "platform/state_store.h"
#include "platform/status.h"

namespace tarn {

// Event-log entry types as ReportEventA takes them.
enum class EventType : uint16_t { kError = 1, kWarning = 2, kInformation = 4 };

class Platform : public Clock {
 public:
  // --- clock -----------------------------------------------------------------
  // now(), from Clock: every reading of the time by the lease rules and the
  // report goes through it, so tests can set each one.
  // Local calendar time of `t`; false when it cannot be converted (before 1970
  // included, on every backend).
  virtual bool local_time(int64_t t, std::tm* out) = 0;
  virtual void sleep_ms(int milliseconds) = 0;

  // --- memory ------------------------------------------------------------------
  // Hands memory that the process has freed back to the system, where the
  // allocator keeps it otherwise (a burst of large replies leaves the heap
  // grown long after they were freed).
  virtual void release_free_memory() = 0;

  // --- state store -------------------------------------------------------------
  // The store of the value named by `key_id` (one binary value per key id).
  virtual std::unique_ptr<StateStore> open_state_store(const std::string& key_id) = 0;

  // --- record files -------------------------------------------------------------
  // The folder of the usage log files.
  virtual std::unique_ptr<LogDirectory> open_log_directory() = 0;

  // --- event log ---------------------------------------------------------------
  virtual Status register_event_source(const std::string& source,
                                       const std::string& message_file) = 0;
  // Opens the source, writes one entry with one string, closes the source.
  virtual void report_event(const std::string& source, EventType type,
                            const std::string& message) = 0;

  // --- console, network, process ----------------------------------------------
  virtual Console& console() = 0;
  // True when a TCP connection to the IPv4 address and port succeeds.
  virtual bool probe_tcp(const std::string& address, int port) = 0;
  // The IPv4 addresses of this computer's network interfaces that are up,
  // loopback included, in the system's order, each once.
  virtual Status ipv4_addresses(std::vector<std::string>* addresses) = 0;
  // Opens a TCP listening socket on the IPv4 address ("0.0.0.0": every
  // address) and port as the HTTP server does, closes it at once, and says
  // what kept it from opening.
  virtual ListenBlock try_listen(const std::string& address, int port) = 0;
  // The program listening on the TCP port on any address; NotFound when
  // the system does not say (no such listener, or it belongs to a process
  // this user may not look into).
  virtual Status port_holder(int port, PortHolder* holder) = 0;
  // This computer's host name; empty when the system does not say.
  virtual std::string host_name() { return std::string(); }
  virtual ServiceControl& service_control() = 0;
  // The command run as the last step of a console run (waits for a key press
  // where there is someone to press it).
  virtual void run_closing_command() = 0;
  // From now on a request to stop the process (SIGTERM, SIGINT, the console
  // closing) no longer ends it at once: it ends a pending console read (which
  // then reports end of input) and wakes wait_for_stop_request. Where closing
  // the console ends the process anyway, there is nothing to do.
  virtual void watch_stop_requests() {}
  // Blocks until the process is asked to stop.
  virtual void wait_for_stop_request() = 0;
};

// This OS's platform; lives to process end.
Platform& default_platform();

}  // namespace tarn
