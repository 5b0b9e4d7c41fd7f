// Plain lines for an operator who would otherwise be left guessing: where the
// other computers find the server, why a start failed, what a stop kept, and
// what the service program is for when it is started by hand.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tarn {

// The status-page addresses under which other computers reach a server that
// listens on every address: one per IPv4 address of this computer other than
// loopback.
std::string reach_line(tarn::Platform& platform, int32_t port);

// Why the server could not listen on `address` (or the any-address marker)
// and `port`, naming the program that holds the port where the system tells,
// and that the next start asks for port and address again.
std::string start_failure_line(tarn::Platform& platform, int32_t port,
                               const std::string& address);

// What a console run stopped by a signal or Ctrl+C kept, and where the next
// start serves.
std::string stop_line(int32_t port, const std::string& address);

// For the service program started by hand: what it is and the command that
// runs the console instead.
std::string started_by_hand_line(const std::string& program_path);

// Logged at start when no pool is installed: every token request will be
// refused, and the command that installs a pool.
std::string no_pool_line();

}  // namespace tarn
