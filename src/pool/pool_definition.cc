#include "pool/pool_definition.h"

const PoolDefinition& pool_definition() {
  static const PoolDefinition definition;
  return definition;
}

void install_pool_definition() { pool_definition(); }
