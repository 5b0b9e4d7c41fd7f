// The check both run modes make before they serve, in this order: the
// stored state can be used, nobody else answers on the port, and the state
// can be written (it is written once, now).
#pragma once

#include <string>
#include <vector>

#include "host/local_state.h"
#include "host/serving_core.h"
#include "platform/platform.h"

namespace tarn {

// Why the server must not start, as the lines an operator reads, the
// refusal itself first; empty when it may start.
std::vector<std::string> startup_refusal(LocalState& local, ServingCore& core,
                                         Platform& platform);

}  // namespace tarn
