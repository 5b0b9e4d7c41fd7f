// dashboard_page: the operator's page (GET /dashboard): the pool at a
// glance, charts of tokens in use (per hour, per day) and of denials per
// day as inline SVG, and the live leases. One self-contained HTML5 document
// in UTF-8: no script, no file or font from elsewhere; it reloads every 60 s.
// With a policy in force, a card shows each of its rules and what they use;
// another shows who used the tokens in the last 30 days, when anyone did.
#pragma once

#include <string>

#include "platform/platform.h"
#include "pool/pool_state.h"
#include "report/server_info.h"
#include "report/usage_history.h"
#include "report/use_table.h"

namespace tarn {

// `platform` gives the time and the server's local time zone, in which the
// page shows times (the charts count UTC hours and days, as the usage log).
std::string dashboard_page(const ServerInfo& server, const PoolSnapshot& pool,
                           const UsageSummary& usage, Platform& platform,
                           const UseTable& use = UseTable());

}  // namespace tarn
