/*
 * Builds one PoolDefinition on the first call to pool_definition() and returns that same instance
 * each time after; install_pool_definition only forces that first build; token_type_name maps
 * codes to display names.
 */
#include "pool/pool_definition.h"

namespace tarn {

const PoolDefinition& pool_definition() {
  static const PoolDefinition definition;
  return definition;
}

void install_pool_definition() { pool_definition(); }

const char* token_type_name(uint8_t code) {
  switch (code) {
    case 1: return "Node-locked";
    case 2: return "Named user";
    case 3: return "Counted";
    case 4: return "Floating";
    default: return "Unknown";
  }
}

}  // namespace tarn
