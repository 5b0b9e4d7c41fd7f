#include "host/data.h"
#include "http/web_server.h"

// A minimal run until the interactive console arrives: serve on the
// configured port until the process is asked to stop.
void Data::run() {
  auto server = start_server();
  if (!server) return;
  log().info("Serving on port %d.", static_cast<int>(port));
  platform().wait_for_stop_request();
}
