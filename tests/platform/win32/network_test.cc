// The Win32 backend's look at this computer's network: its addresses, what
// keeps a listening socket from opening, and who holds a port. Only binds and
// loopback listeners; nothing is sent anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// Winsock for the test's own sockets, and a loopback listener on a port the
// system chose.
class Win32NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    listener_ = bound_socket("127.0.0.1");
    ASSERT_NE(listener_, INVALID_SOCKET);
    ASSERT_EQ(::listen(listener_, 4), 0);
    sockaddr_in address{};
    int size = sizeof address;
    ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ::ntohs(address.sin_port);
  }
  void TearDown() override {
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    ::WSACleanup();
  }

  // A socket bound to the address on a port the system chooses; INVALID_SOCKET
  // when the address cannot be bound (it is not this computer's).
  static SOCKET bound_socket(const std::string& text) {
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::inet_addr(text.c_str());
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::closesocket(s);
      return INVALID_SOCKET;
    }
    return s;
  }

  Win32Platform platform_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
};

TEST_F(Win32NetworkTest, AddressesAreThisComputersEachOnce) {
  std::vector<std::string> addresses{"stale"};
  const Status listed = platform_.ipv4_addresses(&addresses);
  ASSERT_TRUE(listed.is_ok()) << listed.message();
  EXPECT_FALSE(addresses.empty());
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const SOCKET s = bound_socket(address);
    EXPECT_NE(s, INVALID_SOCKET);
    if (s != INVALID_SOCKET) ::closesocket(s);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 1);
  }
}

TEST_F(Win32NetworkTest, TryListenTellsWhatKeepsTheSocketFromOpening) {
  const struct {
    const char* name;
    const char* address;
    int port;
    ListenBlock block;
  } cases[] = {
      {"busy port, same address", "127.0.0.1", port_, ListenBlock::kPortInUse},
      {"a port the system chooses", "127.0.0.1", 0, ListenBlock::kNone},
      // A documentation address (TEST-NET-3) that no machine has as its own.
      {"foreign address", "203.0.113.7", 0, ListenBlock::kAddressNotLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform_.try_listen(c.address, c.port), c.block);
  }
  ::closesocket(listener_);
  listener_ = INVALID_SOCKET;
  EXPECT_EQ(platform_.try_listen("127.0.0.1", port_), ListenBlock::kNone);
}

TEST_F(Win32NetworkTest, PortHolderNamesThisProgram) {
  PortHolder holder;
  const Status found = platform_.port_holder(port_, &holder);
  // Wine's TCP table does not give the owning process of a socket, so there
  // the holder cannot be named; on Windows it must be.
  const bool under_wine =
      ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  if (under_wine && !found.is_ok()) GTEST_SKIP() << "under Wine: " << found.message();
  ASSERT_TRUE(found.is_ok()) << found.message();
  EXPECT_EQ(holder.process_id, static_cast<int64_t>(::GetCurrentProcessId()));
  EXPECT_EQ(holder.program, "tarn_win32_tests.exe");
  ::closesocket(listener_);
  listener_ = INVALID_SOCKET;
  EXPECT_TRUE(platform_.port_holder(port_, &holder).is_not_found());
}

}  // namespace
}  // namespace tarn
