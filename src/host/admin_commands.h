// The administrator's commands of the console program: they read the admin
// key or the log secret from beside the state and either call the running
// server (on its stored port) or check the usage log. Each returns the
// process exit code.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tarn {

// `tarn release TOKEN_ID [--as NAME]`
int release_token_command(tarn::Platform& platform, const std::string& token_id,
                          const std::string& actor);
// `tarn leases`
int leases_command(tarn::Platform& platform);
// `tarn admin-key`
int admin_key_command(tarn::Platform& platform);
// `tarn --verify-usage-log [FILE]`: every monthly file when `file` is null.
int verify_usage_log_command(tarn::Platform& platform, const char* file);

}  // namespace tarn
