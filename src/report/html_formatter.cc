/*
 * Builds the report's HTML by appending to one in-memory string, in the order the elements are
 * written. The good and bad pairs share one helper that differs only in the font colour. Nothing
 * is added at the end, so the text holds only what the calls appended.
 */
#include "report/html_formatter.h"

namespace tarn {

// Texts go in as they are: what needs escaping is escaped by whoever knows
// where the text came from.

void HtmlFormatter::write_line(std::string text) {
  text_ += text;
  text_ += "<br>";
}

void HtmlFormatter::write_title(std::string text) {
  text_ += "<title>";
  text_ += text;
  text_ += "</title></head><body style = \"font-family:Verdana;font-size:14px;\">";
  text_ += "<br/>";
  // The title text goes in twice: once inside the title element, and again as the bold heading
  // shown at the top of the body.
  text_ += "<p><span style = \"font-weight:bold;font-size:20px;color:#061439;\">";
  text_ += text;
  text_ += "</span></p>";
}

void HtmlFormatter::write_section(std::string text) {
  text_ += "<hr/><span style = \"color:#505050;font-weight: bold;\">";
  text_ += text;
  text_ += "</span><br/>";
}

void HtmlFormatter::write_good(std::string key, std::string value) {
  write_coloured(key, value, "DarkGreen");
}

void HtmlFormatter::write_bad(std::string key, std::string value) {
  write_coloured(key, value, "Red");
}

void HtmlFormatter::write_coloured(const std::string& key, const std::string& value,
                                   const char* colour) {
  text_ += key;
  text_ += "<font color=\"";
  text_ += colour;
  text_ += "\">";
  text_ += value;
  text_ += "</font>";
  text_ += "<br>";
}

}  // namespace tarn
