// ASCII lower case, as the C library's tolower gives it in the "C" locale.
#pragma once

#include <cctype>
#include <string>

namespace tarn {

inline std::string lower_case(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace tarn
