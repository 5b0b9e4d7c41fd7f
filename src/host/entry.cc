/*
 * Decides the run mode by a plain substring test on the program path.
 */
#include "host/entry.h"

namespace tarn {

bool is_service_path(const std::string& program_path) {
  return program_path.find("service") != std::string::npos;
}

}  // namespace tarn
