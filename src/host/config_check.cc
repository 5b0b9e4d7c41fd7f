/*
 * Checks the listening settings: a valid port lies in 1..65535 and is not on the refused list, a
 * valid address is the any-address marker or a dotted quad, and a probe tells whether something
 * already answers there.
 */
#include "host/config_check.h"

#include <algorithm>
#include <iterator>
#include <regex>

#include "report/server_info.h"

namespace tarn {

namespace {

// Searched linearly on each check; for example 6667 is refused and 8080 is allowed.
constexpr int kRefusedPorts[] = {
    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
    42,   43,   53,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,
    113,  115,  117,  119,  123,  135,  139,  143,  179,  389,  427,  465,  512,  513,
    514,  515,  526,  530,  531,  532,  540,  548,  556,  563,  587,  601,  636,  993,
    995,  2049, 3659, 4045, 6000, 6665, 6666, 6667, 6668, 6669, 6697};

}  // namespace

bool is_allowed_port(int64_t port) {
  return std::find(std::begin(kRefusedPorts), std::end(kRefusedPorts), port) ==
         std::end(kRefusedPorts);
}

bool is_valid_port(int64_t port) { return port >= 1 && port <= 65535 && is_allowed_port(port); }

bool is_valid_address(const std::string& address) {
  if (address == tarn::kAnyAddress) return true;
  static const std::regex dotted(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))");
  std::smatch parts;
  if (!std::regex_match(address, parts, dotted)) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (std::stoi(parts[i].str()) > 255) return false;
  }
  return true;
}

bool is_port_in_use(tarn::Platform& platform, int32_t port, const std::string& address) {
  // inet_addr cannot read the marker, so the usual "all addresses" setup is
  // probed on loopback, where a server listening on every address answers.
  const std::string target =
      (address.empty() || address == tarn::kAnyAddress) ? "127.0.0.1" : address;
  return platform.probe_tcp(target, port);
}

}  // namespace tarn
