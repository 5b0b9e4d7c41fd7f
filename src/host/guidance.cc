/*
 * Builds operator lines from the platform's view of this computer. reach_line lists the
 * non-loopback IPv4 addresses as URLs. start_failure_line probes the address and port again with
 * try_listen to pick a reason, and it names the port's holder where the platform reports one. The
 * stop, started-by-hand and no-pool lines are fixed texts filled in with the port, the address or
 * the program path.
 */
#include "host/guidance.h"

#include <vector>

#include "report/server_info.h"

namespace tarn {

namespace {

// This is appended to every start-failure reason after its closing period, which is why it begins
// with a blank.
constexpr const char kNextStartAsks[] =
    " The pool and its leases are kept; the next start asks for the port and the address "
    "again.";

std::string url(const std::string& host, int32_t port) {
  return "http://" + host + ":" + std::to_string(port);
}

bool is_loopback(const std::string& address) { return address.compare(0, 4, "127.") == 0; }

// "nginx, process 812" where the system names the program; empty otherwise.
std::string holder_text(tarn::Platform& platform, int32_t port) {
  tarn::PortHolder holder;
  // An empty holder text makes port_in_use fall back to "another program".
  if (!platform.port_holder(port, &holder).is_ok()) return "";
  return holder.program + ", process " + std::to_string(holder.process_id);
}

std::string port_in_use(const std::string& holder, int32_t port) {
  const std::string who = holder.empty() ? "another program" : "another program (" + holder + ")";
  return "Port " + std::to_string(port) + " is in use by " + who + ".";
}

// The file name of a path with either separator.
std::string base_name(const std::string& path) {
  // Either separator is accepted, so "C:\tarn\tarn-service.exe" gives "tarn-service.exe" and
  // "/opt/tarn-service" gives "tarn-service".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string reach_line(tarn::Platform& platform, int32_t port) {
  constexpr const char kCaption[] = "From other computers: ";
  std::vector<std::string> addresses;
  const tarn::Status listed = platform.ipv4_addresses(&addresses);
  if (!listed.is_ok()) {
    return kCaption + std::string("this computer's addresses cannot be listed (") +
           listed.message() + ").";
  }
  std::string urls;
  for (const std::string& address : addresses) {
    if (is_loopback(address)) continue;
    // URLs are joined by two blanks, with none before the first.
    urls += (urls.empty() ? "" : "  ") + url(address, port);
  }
  if (urls.empty()) return kCaption + std::string("this computer has no IPv4 address but loopback.");
  return kCaption + urls + " (status page; the clients use the same address and port)";
}

std::string start_failure_line(tarn::Platform& platform, int32_t port,
                               const std::string& address) {
  // An empty address and the any-address marker both mean every address, and both are probed as
  // 0.0.0.0.
  const bool every_address = address.empty() || address == tarn::kAnyAddress;
  std::string reason;
  // The start has already failed; this probe only chooses the wording of the reason.
  switch (platform.try_listen(every_address ? "0.0.0.0" : address, port)) {
    case tarn::ListenBlock::kAddressNotLocal:
      reason = address + " is not an address of this computer.";
      break;
    case tarn::ListenBlock::kNotPermitted:
      reason = "This computer lets only an administrator listen on port " +
               std::to_string(port) + ".";
      break;
    case tarn::ListenBlock::kPortInUse:
      reason = port_in_use(holder_text(platform, port), port);
      break;
    case tarn::ListenBlock::kNone:
    case tarn::ListenBlock::kOther: {
      // The port may have been freed since; a holder still listed explains it.
      const std::string holder = holder_text(platform, port);
      reason = holder.empty() ? "The system gives no further reason." : port_in_use(holder, port);
      break;
    }
  }
  return reason + kNextStartAsks;
}

std::string stop_line(int32_t port, const std::string& address) {
  const std::string where = address.empty() || address == tarn::kAnyAddress
                                ? "every address of this computer"
                                : "address " + address;
  return "Stopped. The pool and its leases are kept; the next start serves at once on port " +
         std::to_string(port) + ", " + where + ".";
}

std::string started_by_hand_line(const std::string& program_path) {
  const std::string name = base_name(program_path);
  std::string console_command = program_path;
  // Erases the last "-service", which is 8 characters, to get the console program's path:
  // "/opt/tarn/tarn-service" gives "/opt/tarn/tarn". If "service" remains, as in
  // "/srv/service/tarn", that path would start service mode again, so no command is offered.
  const std::size_t suffix = console_command.rfind("-service");
  if (suffix != std::string::npos) console_command.erase(suffix, 8);
  const std::string how =
      console_command.find("service") == std::string::npos
          ? "run " + console_command
          : "start a copy of this program under a path without \"service\"";
  return name + ": this program is the TARN service; systemd (Linux) or the service control "
                "manager (Windows) starts it. To run TARN in this console instead, " +
         how + ".";
}

std::string no_pool_line() {
  return "No pool is installed: every token request will be refused (Token count: 0). "
         "Install one with: tarn --install-pool FILE (an example is examples/demo.pool; on "
         "Linux run it as root while the service is stopped).";
}

}  // namespace tarn
