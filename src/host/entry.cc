#include "host/entry.h"

bool is_service_path(const std::string& program_path) {
  return program_path.find("service") != std::string::npos;
}
