// The administrator's commands of the console program: they read the admin
// key or the log secret from beside the state and either call the running
// server (on its stored port) or check the usage log. Each returns the
// process exit code.
#pragma once

#include <cstdint>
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
// `tarn --check-policy FILE`: what each rule means, or the first fault.
int check_policy_command(const char* path);
// `tarn --install-policy FILE`: checked, then sent to the running server
// (signed, in force at once) or, when none answers, stored beside the state.
int install_policy_command(tarn::Platform& platform, const char* path);
// Whether a server answers on the stored port (set in `*port`), asked
// without claiming the state.
bool server_answers(tarn::Platform& platform, int32_t* port);
// Sends `body` to the running server as a signed administrator request;
// prints why and returns false unless it answered 200.
bool send_to_server(tarn::Platform& platform, const std::string& method, const std::string& path,
                    const std::string& body);
// `tarn --verify-usage-log [FILE]`: every monthly file when `file` is null.
int verify_usage_log_command(tarn::Platform& platform, const char* file);

}  // namespace tarn
