// The dashboard's card of who used the tokens in the last 30 days: a table
// per login (most token-hours first, the first rows only) and one per group
// of the policy, with what the usage log could not give; nothing when there
// is nothing to show.
#pragma once

#include <cstddef>
#include <string>

#include "report/use_table.h"

namespace tarn {

// Logins beyond this many are left to GET /api/v1/usage.
constexpr std::size_t kUseCardLogins = 50;

void append_use_card(std::string& page, const UseTable& table);

}  // namespace tarn
