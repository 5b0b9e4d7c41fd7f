#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/data.h"
#include "host/entry.h"
#include "pool/pool_definition.h"
#include "report/version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: tarn [--port PORT] [--address ADDRESS]\n"
    "       tarn --help | --version\n"
    "\n"
    "TARN is a floating token server: client applications lease usage tokens\n"
    "from it over HTTP.\n"
    "\n"
    "Without options the server runs in this console on the stored port and\n"
    "address.\n"
    "  --port PORT        store PORT as the listening port, then run\n"
    "  --address ADDRESS  store ADDRESS (IPv4, or \"anywhere\") as the listening\n"
    "                     address, then run\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Started under a path that contains \"service\" (for example tarn-service),\n"
    "the program runs as a systemd service on the stored port and address\n"
    "instead. Its exit status is then 0 after a stop, 1 when the stored port or\n"
    "address cannot be used, 10 when the port is busy or the state cannot be\n"
    "written, and 39 (1063, the Windows code, cut to 8 bits) at once when no\n"
    "service manager started it (NOTIFY_SOCKET unset).\n";

}  // namespace

int run_console_mode(int argc, char** argv) {
  const char* port_text = nullptr;
  const char* address_text = nullptr;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s\n", kVersionText);
      return 0;
    }
    if ((arg == "--port" || arg == "--address") && i + 1 < argc) {
      (arg == "--port" ? port_text : address_text) = argv[++i];
      continue;
    }
    std::fprintf(stderr, "tarn: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
    return 2;
  }
  install_pool_definition();
  Data data(kStateKeyIdText, "");
  if (port_text) data.port = std::atoi(port_text);
  if (address_text) data.host_address = address_text;
  if (data.host_address.empty()) data.host_address = kAnyAddress;
  data.run();
  return 0;
}
