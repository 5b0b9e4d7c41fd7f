// What the platform tells about this computer's network, for the lines that
// say where to point the clients and why a server could not listen.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// Why a TCP listening socket could not be opened on an address and port.
enum class ListenBlock {
  kNone,             // it could be opened (and was closed again)
  kPortInUse,        // another socket holds the port
  kAddressNotLocal,  // the address is not one of this computer's
  kNotPermitted,     // the system refuses this port to this user
  kOther,
};

// The program that listens on a TCP port.
struct PortHolder {
  int64_t process_id = 0;
  std::string program;  // its name as the system shows it, without a path
};

}  // namespace tarn
