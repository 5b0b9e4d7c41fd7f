#include "report/console_formatter.h"

namespace tarn {

void ConsoleFormatter::write_line(std::string text) {
  console_.write(" ");
  console_.write(text);
  console_.end_line();
}

void ConsoleFormatter::write_title(std::string text) {
  console_.set_title(text);
  console_.write(text);
  console_.end_line();
}

void ConsoleFormatter::write_section(std::string text) {
  console_.end_line();
  console_.write(text);
  console_.end_line();
}

void ConsoleFormatter::write_good(std::string key, std::string value) {
  write_coloured(key, value, kColourGood);
}

void ConsoleFormatter::write_bad(std::string key, std::string value) {
  write_coloured(key, value, kColourBad);
}

void ConsoleFormatter::write_coloured(const std::string& key, const std::string& value,
                                      int attribute) {
  // The key keeps whatever colour is current; only the value and its line end
  // are coloured, and normal text is restored after the line end whatever the
  // colour was before.
  console_.write(" ");
  console_.write(key);
  console_.set_attribute(attribute);
  console_.write(value);
  console_.end_line();
  console_.set_attribute(kColourNormal);
}

}  // namespace tarn
