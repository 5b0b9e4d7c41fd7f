/*
 * Parses port text into a wide integer that never wraps, leaving the range check to the caller.
 */
#include "host/port_answer.h"

#include <cctype>
#include <limits>

namespace tarn {

int64_t parse_port_answer(const std::string& answer) {
  constexpr int64_t kPastIntRange = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  std::size_t i = 0;
  while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i]))) ++i;
  bool negative = false;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) negative = answer[i++] == '-';
  int64_t value = 0;
  for (; i < answer.size() && std::isdigit(static_cast<unsigned char>(answer[i])); ++i) {
    // Accumulation stops once the value reaches 2147483648, and the value is then clamped to it:
    // "99999999999" gives 2147483648, which is outside every port range.
    if (value < kPastIntRange) value = value * 10 + (answer[i] - '0');
  }
  if (value > kPastIntRange) value = kPastIntRange;
  return negative ? -value : value;
}

int64_t parse_port_option(const std::string& text) {
  if (text.empty()) return -1;
  for (const char c : text) {
    // Signs and blanks are refused too, so "-1" and " 80" both give -1.
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
  }
  return parse_port_answer(text);
}

}  // namespace tarn
