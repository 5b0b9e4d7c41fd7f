// tarn::Console: the operator's console window. Text goes to standard output;
// colours and the window title are numeric console attributes so that the
// same calls map onto SetConsoleTextAttribute / SetConsoleTitleA on Windows
// and onto terminal escape sequences elsewhere.
#pragma once

#include <string>

namespace tarn {

// Console text attributes (foreground bits: blue 1, green 2, red 4, intensity 8).
constexpr int kColourNormal = 15;    // bright white
constexpr int kColourQuestion = 14;  // yellow
constexpr int kColourBad = 12;       // light red
constexpr int kColourGood = 10;      // light green

class Console {
 public:
  virtual ~Console() = default;

  // Writes the text as it is; nothing is appended.
  virtual void write(const std::string& text) = 0;
  // Writes a line end and flushes.
  virtual void end_line() = 0;
  // Sets the text attribute for what is written next. Failures are ignored.
  virtual void set_attribute(int attribute) = 0;
  // Sets the window title. Failures are ignored.
  virtual void set_title(const std::string& title) = 0;
  // Reads one line from standard input without its line end; false at end of input.
  virtual bool read_line(std::string* line) = 0;

  void write_line(const std::string& text) {
    write(text);
    end_line();
  }
};

}  // namespace tarn
