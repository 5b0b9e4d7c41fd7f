#include <iostream>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// Text goes through std::cout; colours and the title are set on the console
// of standard output. When standard output is not a console (redirected to a
// file or a pipe) the attribute and title calls fail, which is ignored, and
// the text is written plain.
class Win32Console : public Console {
 public:
  void write(const std::string& text) override { std::cout << text; }
  void end_line() override { std::cout << std::endl; }

  void set_attribute(int attribute) override {
    // The attribute applies to what reaches the console after the call, so
    // text still buffered in the stream must go out in the old colour first.
    std::cout.flush();
    ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), static_cast<WORD>(attribute));
  }

  void set_title(const std::string& title) override { ::SetConsoleTitleA(title.c_str()); }

  bool read_line(std::string* line) override {
    if (!std::getline(std::cin, *line)) return false;
    // Text-mode input turns CR LF into LF; a lone CR before the LF (binary
    // or redirected input) is dropped too.
    if (!line->empty() && line->back() == '\r') line->pop_back();
    return true;
  }
};

}  // namespace

std::unique_ptr<Console> make_win32_console() { return std::make_unique<Win32Console>(); }

}  // namespace tarn
