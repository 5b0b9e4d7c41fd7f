// Reading the operator's answer to the port question.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// Leading blanks, an optional sign and decimal digits, read up to the first
// other character ("8080x" is 8080); no digits give 0. Unlike atoi, a value
// past the int range does not wrap: it comes back as a value out of range.
int64_t parse_port_answer(const std::string& answer);

// A port given on the command line (--port): decimal digits and nothing else,
// so that "18094x", "18094 junk" and "18094.9" are refused rather than read
// as 18094. -1 when the text is not such a number; a value past the int range
// comes back out of range.
int64_t parse_port_option(const std::string& text);

}  // namespace tarn
