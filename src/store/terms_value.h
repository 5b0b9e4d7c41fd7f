// How the etcd store keeps a pool's terms under its `terms` key: capacity,
// definition, maintenance time and required version, joined by "|" and
// escaped as the state text is.
//
//   10|Office pool|1924905600|2.1
#pragma once

#include <string>

#include "pool/pool_state.h"

namespace tarn {

std::string format_terms_value(const PoolTerms& terms);
PoolTerms parse_terms_value(const std::string& value);

}  // namespace tarn
