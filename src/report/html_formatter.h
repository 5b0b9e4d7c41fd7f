// tarn::HtmlFormatter: renders a report as HTML text kept in memory, to be
// taken whole with text(). The title must be the first element: it closes the
// document head that the caller opened and opens the body.
#pragma once

#include <string>

#include "report/formatter.h"

namespace tarn {

class HtmlFormatter final : public Formatter {
 public:
  void write_line(std::string text) override;
  void write_title(std::string text) override;
  void write_section(std::string text) override;
  void write_good(std::string key, std::string value) override;
  void write_bad(std::string key, std::string value) override;

  // Everything appended so far.
  std::string text() const { return text_; }

 private:
  void write_coloured(const std::string& key, const std::string& value, const char* colour);

  std::string text_;
};

}  // namespace tarn
