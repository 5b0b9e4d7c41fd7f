// The files of the usage log: one per UTC month, "usage-YYYY-MM.log", in the
// platform's log directory. The writer, the reader and the verifier find
// them the same way; other files there (a copy named usage-old.log, say)
// are not part of the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/log_directory.h"
#include "platform/status.h"

namespace tarn {

// The usage log file of the UTC month of `t`: "usage-2026-12.log".
std::string usage_file_name(int64_t t);

// True for a name of the form usage-YYYY-MM.log.
bool is_usage_file_name(const std::string& name);

// The usage log files of `directory`, oldest month first.
Status usage_log_files(LogDirectory& directory, std::vector<std::string>* names);

}  // namespace tarn
