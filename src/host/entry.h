// The two run modes that the process entry chooses between.
#pragma once

#include <string>

namespace tarn {

// True when the program's path as started names the service executable: it
// contains "service", compared byte for byte (so "Service.exe" does not).
bool is_service_path(const std::string& program_path);

// Service mode: registers the event source and hands the process to the
// service manager. Returns the process exit code.
int run_service_mode(const std::string& program_path);

// Console mode with the command-line arguments after the program path.
// Returns the process exit code.
int run_console_mode(int argc, char** argv);

}  // namespace tarn
