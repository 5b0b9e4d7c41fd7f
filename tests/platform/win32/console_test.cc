// The Win32 console: text attributes and the window title are set on the
// console behind standard output.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

HANDLE open_screen() {
  return ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Makes the screen buffer of the process's console standard output, so that
// what the backend sets there can be read back even while the test's output
// is redirected; the old standard output comes back afterwards. The tests
// need a console: Wine gives a program one only when it runs on a terminal,
// so tests/wine/run.sh runs them on a pseudo-terminal.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_output_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    screen_ = open_screen();
    if (screen_ == INVALID_HANDLE_VALUE && ::AllocConsole()) {
      allocated_ = true;
      screen_ = open_screen();
    }
    ASSERT_NE(screen_, INVALID_HANDLE_VALUE) << "no console, error " << ::GetLastError();
    ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, screen_));
  }
  void TearDown() override {
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_output_);
    if (screen_ != INVALID_HANDLE_VALUE) ::CloseHandle(screen_);
    if (allocated_) ::FreeConsole();
  }

  WORD attribute() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen_, &info)) return 0xffff;
    return info.wAttributes;
  }

  Win32Platform platform_;
  HANDLE saved_output_ = nullptr;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  bool allocated_ = false;
};

TEST_F(ConsoleTest, AttributesReachTheConsoleOfStandardOutput) {
  for (const int colour : {kColourBad, kColourGood, kColourQuestion, kColourNormal}) {
    SCOPED_TRACE(colour);
    platform_.console().set_attribute(colour);
    EXPECT_EQ(attribute(), colour);
  }
}

TEST_F(ConsoleTest, TitleIsTheWindowTitle) {
  platform_.console().set_title("TARND - TARN CLIENT SUITE");
  char title[128] = {};
  ASSERT_GT(::GetConsoleTitleA(title, sizeof title), 0u);
  EXPECT_EQ(std::string(title), "TARND - TARN CLIENT SUITE");
}

}  // namespace
}  // namespace tarn
