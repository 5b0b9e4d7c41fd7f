/*
 * Formats a pool's terms as four "|"-joined fields and parses them back; the two text fields pass
 * through the state text's escaping.
 */
#include "store/terms_value.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pool/state_text.h"

namespace tarn {

std::string format_terms_value(const PoolTerms& terms) {
  return std::to_string(terms.token_count) + "|" + escape_state_field(terms.definition_text) +
         "|" + std::to_string(terms.maintenance_until) + "|" +
         escape_state_field(terms.required_app_version);
}

PoolTerms parse_terms_value(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = value.find('|', begin);
    fields.push_back(value.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  // Padding to four fields makes a short value read as zeros and empty strings: "10|Office" gives
  // capacity 10, maintenance time 0 and no required version. Fields past the fourth are ignored.
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  PoolTerms terms;
  terms.token_count = static_cast<int32_t>(std::strtol(fields[0].c_str(), nullptr, 10));
  terms.definition_text = unescape_state_field(fields[1]);
  terms.maintenance_until = std::strtoll(fields[2].c_str(), nullptr, 10);
  terms.required_app_version = unescape_state_field(fields[3]);
  return terms;
}

}  // namespace tarn
