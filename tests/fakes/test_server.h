// TestServer: the local state and the serving core of one server, over a
// platform and a log, as a start of the program builds them.
#pragma once

#include <string>

#include "host/loopback_port.h"
#include "host/local_state.h"
#include "host/serving_core.h"
#include "host/state_key.h"
#include "http/web_server.h"

struct TestServer {
  TestServer(tarn::Platform& platform, tarn::Log& log, const std::string& second_text = "")
      : local(tarn::kStateKeyIdText, platform, log), core(local, platform, log, second_text) {}

  // Serves on a port of the loopback address that the system chooses; the
  // port, or 0 when the server did not start.
  int serve_on_loopback(tarn::Log& log) {
    local.set_port(0);
    local.set_address("127.0.0.1");
    if (!core.start(log).is_ok()) return 0;
    return testing_ports::assigned_port(*core.server());
  }

  tarn::LocalState local;
  tarn::ServingCore core;
};
