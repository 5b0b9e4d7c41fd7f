// status_json: the pool, the server and every live lease as one JSON
// document for scripts (GET /api/v1/status); docs/api.md shows its schema.
#pragma once

#include <cstdint>
#include <string>

#include "pool/pool_state.h"
#include "report/server_info.h"

namespace tarn {

// The document as UTF-8 text; `now` is when it was made. A client text that
// is not valid UTF-8 has each bad byte replaced by U+FFFD.
std::string status_json(const ServerInfo& server, const PoolSnapshot& pool, int64_t now);

}  // namespace tarn
