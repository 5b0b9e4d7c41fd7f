// Text that came from outside (a client's path, a line of a file), made safe
// to show on a terminal or in a log.
#pragma once

#include <string>

namespace tarn {

// Control bytes, DEL and every byte above 127 are written as \xNN, so that
// no escape sequence (7-bit, 8-bit or UTF-8 encoded) reaches the terminal.
std::string printable(const std::string& text);

}  // namespace tarn
