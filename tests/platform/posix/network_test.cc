// The POSIX backend's look at this computer's network: its addresses, what
// keeps a listening socket from opening, and who holds a port. Only binds and
// loopback listeners; nothing is sent anywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/loopback_port.h"
#include "platform/posix/posix_platform.h"

namespace {

// True when a socket can be bound to the address (any port): it is one of this computer's.
bool bindable(const std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_addr.s_addr = ::inet_addr(address.c_str());
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
  ::close(fd);
  return bound;
}

TEST(PosixNetworkTest, AddressesAreThisComputersEachOnceLoopbackIncluded) {
  tarn::PosixPlatform platform;
  std::vector<std::string> addresses{"stale"};
  ASSERT_TRUE(platform.ipv4_addresses(&addresses).is_ok());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    EXPECT_TRUE(bindable(address));
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), address), 1);
  }
}

TEST(PosixNetworkTest, TryListenTellsWhatKeepsTheSocketFromOpening) {
  tarn::PosixPlatform platform;
  testing_ports::BusyLoopbackPort busy;
  ASSERT_GT(busy.port(), 0);
  const int free_port = testing_ports::free_loopback_port();
  ASSERT_GT(free_port, 0);
  const struct {
    const char* name;
    const char* address;
    int port;
    tarn::ListenBlock block;
  } cases[] = {
      {"free loopback port", "127.0.0.1", free_port, tarn::ListenBlock::kNone},
      {"busy port, same address", "127.0.0.1", busy.port(), tarn::ListenBlock::kPortInUse},
      {"busy port, every address", "0.0.0.0", busy.port(), tarn::ListenBlock::kPortInUse},
      // A documentation address (TEST-NET-3) that no machine has as its own.
      {"foreign address", "203.0.113.7", free_port, tarn::ListenBlock::kAddressNotLocal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform.try_listen(c.address, c.port), c.block);
  }
  // The socket that was tried is closed again.
  EXPECT_EQ(platform.try_listen("127.0.0.1", free_port), tarn::ListenBlock::kNone);
}

TEST(PosixNetworkTest, TryListenOnAPrivilegedPortIsRefusedToOrdinaryUsers) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may listen on every port";
  int first_unprivileged = 1024;
  std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_unprivileged;
  if (first_unprivileged <= 1) GTEST_SKIP() << "this system lets every user listen on port 1";
  EXPECT_EQ(tarn::PosixPlatform().try_listen("127.0.0.1", 1), tarn::ListenBlock::kNotPermitted);
}

TEST(PosixNetworkTest, PortHolderNamesTheListeningProcess) {
  if (!std::ifstream("/proc/net/tcp")) GTEST_SKIP() << "no /proc/net/tcp on this system";
  tarn::PosixPlatform platform;
  testing_ports::BusyLoopbackPort busy;
  ASSERT_GT(busy.port(), 0);
  std::string own_name;
  std::getline(std::ifstream("/proc/self/comm"), own_name);

  tarn::PortHolder holder;
  ASSERT_TRUE(platform.port_holder(busy.port(), &holder).is_ok());
  EXPECT_EQ(holder.process_id, ::getpid());
  EXPECT_EQ(holder.program, own_name);

  const int free_port = testing_ports::free_loopback_port();
  ASSERT_GT(free_port, 0);
  EXPECT_TRUE(platform.port_holder(free_port, &holder).is_not_found());
}

}  // namespace
