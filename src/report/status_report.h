// The status report: one report body rendered through a tarn::Formatter, as
// the console report (Data::print_status) or as the self-refreshing HTML
// status page. The caller keeps lease operations from running meanwhile.
#pragma once

#include <string>

#include "platform/platform.h"
#include "pool/token_record.h"
#include "report/formatter.h"
#include "report/time_text.h"

class Data;

// Writes the report body: title, server section, managed software section.
void render_report(tarn::Formatter& formatter, const Data& data);

// Event source name, managed software name and the second text if any,
// joined by " - ", ended by a line feed, in upper case.
std::string report_title(const Data& data);

// The whole HTML status page: the report body, the count line, the table of
// tokens in use and the footer.
std::string status_page(const Data& data);

// The six cells of one token's row; what the client sent is HTML-escaped.
std::string table_row(const TokenRecord& record, tarn::Platform& platform);
