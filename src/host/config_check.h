// Checks of the listening configuration, shared by the console and the
// service host: which ports may be used, which addresses the server can
// listen on, and whether another program already answers on a port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tarn {

// False for the ports that browsers refuse to connect to (well-known service
// ports), true for every other integer, including values outside 1..65535.
bool is_allowed_port(int64_t port);
// 1..65535 and allowed.
bool is_valid_port(int64_t port);
// The any-address marker, or four dotted decimal numbers of 0..255 (the only
// listening addresses the HTTP library accepts).
bool is_valid_address(const std::string& address);
// True when something accepts a TCP connection on the port. The any-address
// marker (and an empty address) are probed on 127.0.0.1; an unset port (-1)
// is probed as 65535.
bool is_port_in_use(tarn::Platform& platform, int32_t port, const std::string& address);

}  // namespace tarn
