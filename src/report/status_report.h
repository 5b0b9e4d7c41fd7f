// The status report: one report body rendered through a Formatter, as
// the console report or as the self-refreshing HTML status page. Both are
// drawn from a snapshot of the pool, so no lock is held while they are built.
#pragma once

#include <string>

#include "platform/platform.h"
#include "pool/pool_state.h"
#include "pool/token_record.h"
#include "report/formatter.h"
#include "report/server_info.h"
#include "report/time_text.h"

namespace tarn {

// Writes the report body: title, server section, managed software section.
void render_report(Formatter& formatter, const ServerInfo& server,
                   const PoolTerms& terms, Platform& platform);

// Event source name, managed software name and the second text if any,
// joined by " - ", ended by a line feed, in upper case.
std::string report_title(const ServerInfo& server);

// The whole HTML status page: the report body, the count line, the table of
// tokens in use and the footer.
std::string status_page(const ServerInfo& server, const PoolSnapshot& pool,
                        Platform& platform);

// The console report: the report body, the status page's address and the
// footer.
void print_status(Console& console, const ServerInfo& server,
                  const PoolTerms& terms, Platform& platform);

// The six cells of one token's row; what the client sent is HTML-escaped.
std::string table_row(const TokenRecord& record, Platform& platform);

}  // namespace tarn
