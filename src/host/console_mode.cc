#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/config_check.h"
#include "host/data.h"
#include "host/entry.h"
#include "pool/pool_definition.h"
#include "pool/pool_file.h"
#include "report/version.h"

namespace {

constexpr const char kUsage[] =
    "Usage: tarn [--port PORT] [--address ADDRESS]\n"
    "       tarn --install-pool FILE [--if-no-pool]\n"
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
    "  --install-pool FILE\n"
    "                     install the pool definition in FILE (token count,\n"
    "                     maintenance date, required application version,\n"
    "                     definition text; see examples/demo.pool) into the\n"
    "                     stored state, keeping its leases, port and address,\n"
    "                     then exit. Refused while a server answers on the\n"
    "                     stored port.\n"
    "  --if-no-pool       with --install-pool: install only when no pool is\n"
    "                     stored yet\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Started under a path that contains \"service\" (for example tarn-service),\n"
    "the program runs as a service instead.\n";

// Installs the pool definition file at `path` into the stored state; the
// process exit code.
int install_pool_file(const char* path, bool only_if_no_pool) {
  tarn::PoolFile pool;
  std::string error;
  if (!tarn::read_pool_file(path, &pool, &error)) {
    std::fprintf(stderr, "tarn: %s\n", error.c_str());
    return 1;
  }
  install_pool_definition();
  Data data(kStateKeyIdText, "");
  if (only_if_no_pool && tarn::holds_pool(data)) {
    std::printf("A pool is already stored; %s was not installed.\n", path);
    return 0;
  }
  // A running server keeps the pool in memory and would overwrite the new
  // one at its next save. A port never chosen has no server behind it.
  if (data.port >= 1 && is_port_in_use(data.platform(), data.port, data.host_address)) {
    std::fprintf(stderr,
                 "tarn: a server answers on the stored port %d; stop it before installing "
                 "a pool.\n",
                 static_cast<int>(data.port));
    return 1;
  }
  auto lock = data.lock_pool();
  if (!tarn::install_pool(data, pool)) {
    std::fprintf(stderr, "tarn: the pool could not be stored (is the state directory "
                         "writable?)\n");
    return 1;
  }
  const std::string versions = pool.required_app_version.empty()
                                   ? "any application version"
                                   : "application version " + pool.required_app_version + " only";
  std::printf("Installed the pool of %s: %d tokens, maintenance until %s, %s.\n", path,
              static_cast<int>(pool.token_count), pool.maintenance_date.c_str(),
              versions.c_str());
  return 0;
}

}  // namespace

int run_console_mode(int argc, char** argv) {
  const char* port_text = nullptr;
  const char* address_text = nullptr;
  const char* pool_path = nullptr;
  bool only_if_no_pool = false;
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
    if (arg == "--install-pool" && i + 1 < argc) {
      pool_path = argv[++i];
      continue;
    }
    if (arg == "--if-no-pool") {
      only_if_no_pool = true;
      continue;
    }
    std::fprintf(stderr, "tarn: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
    return 2;
  }
  if (only_if_no_pool && !pool_path) {
    std::fprintf(stderr, "tarn: --if-no-pool goes with --install-pool\n\n%s", kUsage);
    return 2;
  }
  if (pool_path) {
    if (port_text || address_text) {
      std::fprintf(stderr, "tarn: --install-pool takes no other option\n\n%s", kUsage);
      return 2;
    }
    return install_pool_file(pool_path, only_if_no_pool);
  }
  install_pool_definition();
  Data data(kStateKeyIdText, "");
  if (port_text) data.port = std::atoi(port_text);
  if (address_text) data.host_address = address_text;
  if (data.host_address.empty()) data.host_address = kAnyAddress;
  data.run();
  return 0;
}
