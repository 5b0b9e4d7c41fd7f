// tarn::ConsoleFormatter: renders a report on the operator's console, with the
// window title and the green and red values set through the console.
#pragma once

#include <string>

#include "platform/console.h"
#include "report/formatter.h"

namespace tarn {

class ConsoleFormatter final : public Formatter {
 public:
  explicit ConsoleFormatter(Console& console) : console_(console) {}

  void write_line(std::string text) override;
  void write_title(std::string text) override;
  void write_section(std::string text) override;
  void write_good(std::string key, std::string value) override;
  void write_bad(std::string key, std::string value) override;

 private:
  void write_coloured(const std::string& key, const std::string& value, int attribute);

  Console& console_;
};

}  // namespace tarn
