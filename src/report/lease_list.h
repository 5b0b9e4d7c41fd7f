// The live leases for administrators: as JSON for GET /admin/leases, and as
// the table `tarn leases` prints from that JSON.
//
//   {"capacity":5,"in_use":1,"leases":[{"token":"PC-7","login":"ann",
//    "computer":"pc7","ip":"10.0.0.7","version":"2.1",
//    "granted":"2026-12-12T14:05:09Z","expires":"2026-12-12T16:05:09Z"}]}
#pragma once

#include <string>

#include "pool/pool_state.h"

namespace tarn {

std::string leases_json(const PoolSnapshot& pool);

// The table of the leases in `json` (as leases_json writes it), one line per
// lease under a heading, then a line with the count; false when `json` is
// not such a list.
bool leases_table(const std::string& json, std::string* table);

}  // namespace tarn
