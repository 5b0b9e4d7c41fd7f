// run_tarn: runs the built program once with arguments (through the shell),
// no standard input, and returns its exit code and everything it wrote.
// POSIX only.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

struct ProgramRun {
  int exit_code;
  std::string output;  // standard output and error
};

inline ProgramRun run_tarn(const std::string& arguments) {
  const std::string command = std::string(TARN_BINARY) + " " + arguments + " 2>&1 </dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {-1, "popen failed"};
  std::string output;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
