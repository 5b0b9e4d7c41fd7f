// tarn_store_listening PORT ADDRESS: stores a listening port and address in
// TARN's state, as a console run that answered both questions leaves them,
// keeping the stored pool. The Wine tests prepare service starts with it,
// including a port that the console would refuse to store.
#include <cstdio>
#include <cstdlib>

#include "host/local_state.h"
#include "host/state_key.h"
#include "log/console_log.h"
#include "platform/platform.h"
#include "pool/pool_definition.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tarn_store_listening PORT ADDRESS\n", stderr);
    return 2;
  }
  tarn::install_pool_definition();
  tarn::LocalState local(tarn::kStateKeyIdText, tarn::default_platform(), tarn::process_log());
  if (!local.open_status().is_ok()) {
    std::fprintf(stderr, "tarn_store_listening: %s\n", local.open_status().message().c_str());
    return 1;
  }
  local.set_port(std::atoi(argv[1]));
  local.set_address(argv[2]);
  return local.save().is_ok() ? 0 : 1;
}
