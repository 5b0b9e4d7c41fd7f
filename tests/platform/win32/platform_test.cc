// The Win32 backend's clock, port probe and service-manager calls that can be
// exercised from a program that is not a service.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

TEST(Win32ClockTest, NowIsTheCLibraryClock) {
  Win32Platform platform;
  const int64_t before = static_cast<int64_t>(::_time64(nullptr));
  const int64_t now = platform.now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
}

TEST(Win32ClockTest, LocalTimeRefusesTimesBefore1970) {
  Win32Platform platform;
  std::tm tm{};
  EXPECT_FALSE(platform.local_time(-1, &tm));
  EXPECT_FALSE(platform.local_time(INT64_MIN, &tm));
  // Mid-1971 is 1971 in every time zone.
  ASSERT_TRUE(platform.local_time(int64_t{365 + 200} * 86400, &tm));
  EXPECT_EQ(tm.tm_year, 71);
  // After January 2038, where a 32-bit time_t ends: mid-2100.
  ASSERT_TRUE(platform.local_time(int64_t{4102444800} + 200 * 86400, &tm));  // 2100
  EXPECT_EQ(tm.tm_year, 200);
}

// A loopback listener on a port chosen by the system.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(listener_, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    address.sin_port = 0;
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 4), 0);
    int size = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ::ntohs(address.sin_port);
  }
  void TearDown() override {
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    ::WSACleanup();
  }

  Win32Platform platform_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(ProbeTest, AnswersWhetherSomethingListens) {
  EXPECT_TRUE(platform_.probe_tcp("127.0.0.1", port_));
  // Only the low 16 bits of the port count.
  EXPECT_TRUE(platform_.probe_tcp("127.0.0.1", port_ + 0x10000));
  ::closesocket(listener_);
  listener_ = INVALID_SOCKET;
  EXPECT_FALSE(platform_.probe_tcp("127.0.0.1", port_));
}

TEST_F(ProbeTest, TextThatIsNoAddressConnectsNowhere) {
  EXPECT_FALSE(platform_.probe_tcp("anywhere", port_));
  EXPECT_FALSE(platform_.probe_tcp("", port_));
}

TEST_F(ProbeTest, LeavesWinsockUsableForItsCaller) {
  // The probe pairs its own WSAStartup with WSACleanup, so the caller's
  // session (the fixture's) still works afterwards.
  ASSERT_TRUE(platform_.probe_tcp("127.0.0.1", port_));
  const SOCKET extra = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(extra, INVALID_SOCKET);
  if (extra != INVALID_SOCKET) ::closesocket(extra);
}

TEST(Win32ServiceControlTest, DispatcherOutsideTheServiceManagerFailsToConnect) {
  Win32Platform platform;
  EXPECT_EQ(platform.service_control().run_dispatcher([] {}),
            kErrorFailedServiceControllerConnect);
}

TEST(Win32ServiceControlTest, StopEventIsManualResetAndStartsClear) {
  Win32Platform platform;
  uint32_t error = 12345;
  auto event = platform.service_control().create_stop_event(&error);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->is_signalled());
  event->signal();
  EXPECT_TRUE(event->is_signalled());
  EXPECT_TRUE(event->is_signalled());  // testing does not reset it
}

}  // namespace
}  // namespace tarn
