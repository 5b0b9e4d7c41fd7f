// The dashboard's card of the administrator's policy: each reservation and
// limit with the leases that count against it now, then the allow and deny
// rules; nothing when no policy is in force.
#pragma once

#include <string>

#include "pool/pool_state.h"

namespace tarn {

void append_policy_card(std::string& page, const PoolSnapshot& pool);

}  // namespace tarn
