// Process entry: the program's own path decides the run mode.
#include "host/entry.h"

int main(int argc, char** argv) {
  const std::string program_path = argc > 0 && argv[0] ? argv[0] : "";
  if (tarn::is_service_path(program_path)) return tarn::run_service_mode(program_path);
  return tarn::run_console_mode(argc - 1, argv + 1);
}
