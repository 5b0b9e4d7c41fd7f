// metrics_text: the server's figures in the Prometheus text exposition format
// 0.0.4 (GET /metrics), written directly: a HELP and a TYPE line per metric,
// base units, counters ending in _total, no per-user labels.
//
//   # HELP tarn_tokens_in_use Tokens leased now.
//   # TYPE tarn_tokens_in_use gauge
//   tarn_tokens_in_use 3
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pool/pool_state.h"
#include "report/server_info.h"
#include "report/usage_history.h"

namespace tarn {

// Requests of one kind served since the process started.
struct RequestCount {
  std::string kind;  // a label value: lower_snake_case
  uint64_t count = 0;
};

std::string metrics_text(const ServerInfo& server, const PoolSnapshot& pool,
                         const UsageSummary& usage, const std::vector<RequestCount>& requests,
                         int64_t now);

}  // namespace tarn
