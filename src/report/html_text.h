// append_html: text (what a client sent, or any other) appended to HTML so
// that it can neither open markup nor leave an attribute value.
#pragma once

#include <string>

namespace tarn {

void append_html(std::string& out, const std::string& text);

inline std::string html(const std::string& text) {
  std::string out;
  append_html(out, text);
  return out;
}

}  // namespace tarn
