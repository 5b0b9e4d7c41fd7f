// use_json: the table of who used the tokens in the last 30 days as one JSON
// document for scripts (GET /api/v1/usage); docs/api.md shows its schema.
#pragma once

#include <cstdint>
#include <string>

#include "report/use_table.h"

namespace tarn {

// The document as UTF-8 text; `now` is when it was made. A login that is
// not valid UTF-8 has each bad byte replaced by U+FFFD.
std::string use_json(const UseTable& table, int64_t now);

}  // namespace tarn
