// Reading the operator's answer to the port question.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// Leading blanks, an optional sign and decimal digits, read up to the first
// other character ("8080x" is 8080); no digits give 0. Unlike atoi, a value
// past the int range does not wrap: it comes back as a value out of range.
int64_t parse_port_answer(const std::string& answer);

}  // namespace tarn
