#include "host/startup_check.h"

#include "host/config_check.h"
#include "host/messages.h"

namespace tarn {

std::vector<std::string> startup_refusal(LocalState& local, ServingCore& core,
                                         Platform& platform) {
  if (!core.open_status().is_ok()) {
    // Serving an empty pool would grant tokens that are already out, and
    // its first write would replace the real state.
    return {std::string(messages::kStateUnusable) + " " + core.open_status().message() + "."};
  }
  if (is_port_in_use(platform, local.port(), local.address())) return {messages::kInUseMessage};
  const Status saved = local.save();
  if (!saved.is_ok()) {
    return {messages::kStoreFailureLine1, saved.message() + ".", messages::kStoreFailureLine2};
  }
  return {};
}

}  // namespace tarn
