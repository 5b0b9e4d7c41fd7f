#include "report/html_text.h"

namespace tarn {

void append_html(std::string& out, const std::string& text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      // A NUL would end the text early in some browsers' views.
      case '\0': out += "&#65533;"; break;
      default: out += c;
    }
  }
}

}  // namespace tarn
