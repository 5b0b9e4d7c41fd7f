/*
 * Escapes every byte outside printable ASCII as four characters.
 */
#include "log/printable.h"

#include <cstdio>

namespace tarn {

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      // Byte 27 becomes "\x1B"; five bytes hold the four characters and the terminator.
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tarn
