// Reading one usage log file that an administrator names on the command line
// (`tarn --verify-usage-log FILE`). Only a regular file is read, and reading
// stops at a line longer than any entry the server writes, so that a device,
// a FIFO or a directory named by mistake is refused at once instead of being
// read without end.
#pragma once

#include <string>

#include "platform/status.h"

namespace tarn {

// The file's bytes. A line over kMaxUsageLineBytes (usage_chain.h) stops the
// reading: the content then ends inside that line, one byte past the limit,
// and the chain check reports it.
Status read_usage_log_file(const std::string& path, std::string* content);

}  // namespace tarn
