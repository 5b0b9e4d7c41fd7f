// The event-log side of the Win32 backend: the source registration in the
// registry and the message table that the executable carries for it.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/registry_key.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

constexpr char kSource[] = "tarn_backend_test";
constexpr char kSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\tarn_backend_test";

class EventSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSourceKey); }
  void TearDown() override { ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kSourceKey); }

  Win32Platform platform_;
};

TEST_F(EventSourceTest, RegistersTypesAndTheMessageFileWithItsNull) {
  const std::string path = "C:\\Program Files\\TARN\\tarn-service.exe";
  const Status status = platform_.register_event_source(kSource, path);
  ASSERT_TRUE(status.is_ok()) << status.message();

  RegistryKey key;
  ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_QUERY_VALUE, key.receive()),
            ERROR_SUCCESS);

  DWORD type = 0;
  DWORD types = 0;
  DWORD size = sizeof types;
  ASSERT_EQ(::RegQueryValueExA(key.get(), "TypesSupported", nullptr, &type,
                               reinterpret_cast<BYTE*>(&types), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(types, 7u);

  char file[MAX_PATH] = {};
  size = sizeof file;
  ASSERT_EQ(::RegQueryValueExA(key.get(), "EventMessageFile", nullptr, &type,
                               reinterpret_cast<BYTE*>(file), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(size, path.size() + 1);  // the terminating null is part of the value
  EXPECT_EQ(std::string(file), path);
}

TEST_F(EventSourceTest, RegisteringAgainReplacesTheMessageFile) {
  ASSERT_TRUE(platform_.register_event_source(kSource, "C:\\old\\tarn-service.exe").is_ok());
  ASSERT_TRUE(platform_.register_event_source(kSource, "C:\\new\\tarn-service.exe").is_ok());

  char file[MAX_PATH] = {};
  DWORD size = sizeof file;
  ASSERT_EQ(::RegGetValueA(HKEY_LOCAL_MACHINE, kSourceKey, "EventMessageFile",
                           RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, file, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(file), "C:\\new\\tarn-service.exe");
}

// The message table of tarn.exe, which lies next to this test program.
class MessageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(length, 0u);
    std::string exe(path, length);
    exe = exe.substr(0, exe.find_last_of('\\') + 1) + "tarn.exe";
    module_ = ::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << exe;
  }
  void TearDown() override {
    if (module_) ::FreeLibrary(module_);
  }

  // The message's text with `insert` for %1, as the event viewer shows it;
  // "<missing>" when the table has no such message in language 1033.
  std::string format(DWORD id, const char* insert) {
    char buffer[256] = {};
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(insert)};
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module_, id,
        MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer,
        reinterpret_cast<va_list*>(args));
    if (length == 0) return "<missing>";
    return std::string(buffer, length);
  }

  HMODULE module_ = nullptr;
};

TEST_F(MessageTableTest, EventMessageIsItsSingleStringAndALineEnd) {
  EXPECT_EQ(format(0xC0020100, "Service is running."), "Service is running.\r\n");
}

TEST_F(MessageTableTest, HoldsTheThreeCategories) {
  const struct {
    DWORD id;
    const char* text;
  } cases[] = {
      {1, "Network Events\r\n"},
      {2, "Database Events\r\n"},
      {3, "UI Events\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format(c.id, ""), c.text);
  }
  EXPECT_EQ(format(4, ""), "<missing>");
}

}  // namespace
}  // namespace tarn
