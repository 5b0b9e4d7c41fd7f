// tarn::Formatter: one report written as five kinds of element (line, title,
// section, good pair, bad pair); the formatter passed in decides whether it
// becomes console text in colour or HTML.
#pragma once

#include <string>

namespace tarn {

class Formatter {
 public:
  virtual void write_line(std::string text) = 0;
  virtual void write_title(std::string text) = 0;
  virtual void write_section(std::string text) = 0;
  // Key and value, the value in a good state (green).
  virtual void write_good(std::string key, std::string value) = 0;
  // Key and value, the value in a bad state (red).
  virtual void write_bad(std::string key, std::string value) = 0;

  // Key and value as one plain line; keys carry their own trailing blank
  // ("Version: ").
  void write_pair(const char* key, const std::string& value) { write_line(key + value); }
  void write_pair(const char* key, const char* value) { write_line(std::string(key) + value); }

 protected:
  // Formatters are automatic objects of the function that renders a report
  // and are never deleted through a Formatter pointer, so the destructor is
  // protected rather than virtual.
  Formatter() = default;
  Formatter(const Formatter&) = default;
  Formatter& operator=(const Formatter&) = default;
  ~Formatter() = default;
};

}  // namespace tarn
