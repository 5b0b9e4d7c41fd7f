#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "fakes/recording_log.h"
#include "fakes/serving_test.h"
#include "http/web_server.h"
#include "pool/state_codec.h"

namespace tarn {
namespace {

using WebServerTest = ServingTest;

// A server on a loopback port with the deadlines and share a test chooses.
struct LimitedServer {
  LimitedServer(unsigned long request_deadline_ms, unsigned connections_per_address,
                unsigned long head_deadline_ms, unsigned total = 4000)
      : LimitedServer([&] {
          tarn::ServerLimits limits;
          limits.request_deadline_ms = request_deadline_ms;
          limits.connections_per_address = connections_per_address;
          limits.head_deadline_ms = head_deadline_ms;
          limits.total_connections = total;
          return limits;
        }()) {}
  // `stored`: the state value the server finds at start (empty: none).
  explicit LimitedServer(const tarn::ServerLimits& limits, const std::string& stored = "")
      : stored_(store(platform, stored)),
        test_server(platform, log),
        server(tarn::ServiceContext{test_server.core.pool(), test_server.core.server_info(), log,
                                    platform},
               limits) {
    server.set_listening_ip("127.0.0.1");
    server.set_listening_port(0);
    server.start_async();
    port = testing_ports::assigned_port(server);
  }
  static bool store(tarn::FakePlatform& platform, const std::string& stored) {
    if (!stored.empty()) platform.states[tarn::state_key_id_of(tarn::kStateKeyIdText)] = stored;
    return true;
  }

  tarn::FakePlatform platform;
  RecordingLog log;
  const bool stored_;
  TestServer test_server;  // its core is served here, by a server of the test's own
  tarn::web_server server;
  int port = 0;
};

TEST_F(WebServerTest, RequestsThatGetNoReplyReceiveNoByteAtAll) {
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"unknown path", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"request line field over 64 KiB",
       "GET /" + std::string(70000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"content length over 10 MiB",
       "POST /tarn HTTP/1.1\r\nContent-Length: 10485761\r\n\r\n"},
      {"content length not a number", "POST /tarn HTTP/1.1\r\nContent-Length: many\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_exchange(port_, c.request), "");
  }
  EXPECT_TRUE(log_.messages.empty());
}

// True when the server closes a connection on which nothing was sent, before
// the client gives up after `patience_seconds`.
bool closed_while_idle(int port, int patience_seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{};
  tv.tv_sec = patience_seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    char byte;
    closed = ::recv(fd, &byte, 1, 0) == 0;  // -1 when the client's patience ran out
  }
  ::close(fd);
  return closed;
}

TEST(WebServerDeadlineTest, IdleConnectionIsShutDownAtTheDeadline) {
  LimitedServer limited(200, tarn::kDefaultConnectionsPerAddress, tarn::kRequestHeadDeadlineMs);
  ASSERT_NE(limited.port, 0);
  EXPECT_TRUE(closed_while_idle(limited.port, 10));
}

// A connection from `source` (a loopback address) to the server, -1 on failure.
int connect_from(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `request` and returns the whole reply, giving up after `seconds`.
std::string exchange_on(int fd, const std::string& request, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
  return reply;
}

// True when the server has closed `fd` (end of stream or reset) within `ms`.
bool closed_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST(WebServerConnectionsTest, AnAddressOverItsShareIsClosedAtOnceAndOthersAreServed) {
  // Deadlines far beyond the test: only the share closes anything here.
  LimitedServer limited(60000, 2, 60000);
  const int port = limited.port;
  ASSERT_NE(port, 0);

  int held[3];
  for (int& fd : held) {
    fd = connect_from("127.0.0.1", port);
    ASSERT_GE(fd, 0);
  }
  // Whichever of the three the server counted last is closed; the two others stay open.
  pollfd polls[3];
  for (int i = 0; i < 3; ++i) polls[i] = pollfd{held[i], POLLIN, 0};
  ASSERT_EQ(::poll(polls, 3, 5000), 1);
  int still_open = 0;
  for (const int fd : held) still_open += closed_within(fd, 0) ? 0 : 1;
  EXPECT_EQ(still_open, 2);

  const int other = connect_from("127.0.0.2", port);
  ASSERT_GE(other, 0);
  EXPECT_EQ(http_body(exchange_on(other, "GET /tarn/ping HTTP/1.1\r\n\r\n", 5)), "OK");
  ::close(other);
  for (const int fd : held) ::close(fd);
}

// Connections from many addresses, each under its share, fill the total with
// connections that send nothing; a new client is still served at once, and
// each newcomer closes one idle connection.
TEST(WebServerConnectionsTest, NearTheTotalIdleConnectionsMakeRoomForNewOnes) {
  // A total of 8 (the last twentieth, here one, is kept free); deadlines far
  // beyond the test.
  LimitedServer limited(60000, 2, 60000, 8);
  const int port = limited.port;
  ASSERT_NE(port, 0);
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<int> idle;
  for (const char* source : sources) {
    for (int i = 0; i < 2; ++i) {
      idle.push_back(connect_from(source, port));
      ASSERT_GE(idle.back(), 0);
    }
  }
  // How many of them the server has closed, once `expected` are or after 5 s.
  const auto closed_count = [&](int expected) {
    int closed = 0;
    for (int round = 0; round < 500 && closed < expected; ++round) {
      closed = 0;
      for (const int fd : idle) closed += closed_within(fd, 0) ? 1 : 0;
      if (closed < expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return closed;
  };
  EXPECT_EQ(closed_count(1), 1) << "the eighth connection made room";

  const int other = connect_from("127.0.0.9", port);
  ASSERT_GE(other, 0);
  EXPECT_EQ(http_body(exchange_on(other, "GET /tarn/ping HTTP/1.1\r\n\r\n", 5)), "OK");
  ::close(other);
  EXPECT_EQ(closed_count(2), 2);
  for (const int fd : idle) ::close(fd);
}

// A connection from 127.0.0.1 that takes almost nothing of what it is sent
// (a receive buffer of a few KiB), so that the server's write of a large
// reply blocks; -1 on failure.
int connect_stingy(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Large replies that clients never read hold at most the reply budget: a
// view beyond it is closed without a reply, the token protocol is still
// answered, and the memory is given back once those clients are gone.
TEST(WebServerRepliesTest, UnreadViewsHoldNoMoreThanTheBudget) {
  // A status page of some 3 MiB: two fit in the budget of 8 MiB, three do not.
  constexpr int64_t kT0 = 1700000000;
  tarn::StoredState state;
  state.pool.terms.token_count = 30000;
  state.pool.terms.maintenance_until = kT0 + 86400;
  for (int i = 0; i < 25000; ++i) {
    state.pool.leases.push_back(TokenRecord(4, 0, ("T" + std::to_string(i)).c_str(), 2,
                                            "login-" + std::to_string(i), "10.0.0.7", kT0,
                                            kT0 + 7200, "computer-" + std::to_string(i), "2.1"));
  }
  tarn::ServerLimits limits;
  limits.reply_budget_bytes = std::size_t{8} << 20;
  LimitedServer limited(limits, tarn::encode_state(state));
  limited.platform.clock.set(kT0 + 60);
  const int port = limited.port;
  ASSERT_NE(port, 0);
  const std::string view = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::size_t page = http_exchange(port, view).size();
  ASSERT_GT(page, limits.reply_budget_bytes / 3);
  ASSERT_LE(page, limits.reply_budget_bytes / 2);

  int unread[2];
  for (int& fd : unread) {
    fd = connect_stingy(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, view.data(), view.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(view.size()));
    // The first bytes have come: the server holds this reply while it writes.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
  }
  const int over = connect_stingy(port);
  ASSERT_GE(over, 0);
  EXPECT_EQ(exchange_on(over, view, 10).size(), 0u) << "the third page is beyond the budget";
  ::close(over);
  EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.1\r\n\r\n")), "OK");

  const int releases = limited.platform.memory_releases;
  for (const int fd : unread) ::close(fd);
  for (int round = 0; round < 1000 && limited.platform.memory_releases == releases; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(limited.platform.memory_releases, releases) << "memory given back";
  EXPECT_EQ(http_exchange(port, view).size(), page) << "the budget is free again";
}

TEST(WebServerConnectionsTest, HeadNotCompleteByItsDeadlineIsClosedWithoutReply) {
  LimitedServer limited(60000, 64, 200);
  const int port = limited.port;
  ASSERT_NE(port, 0);
  const int fd = connect_from("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  const std::string partial = "GET /tarn/ping HTTP/1.1\r\nHost: x\r\n";
  ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(partial.size()));
  EXPECT_TRUE(closed_within(fd, 10000));
  EXPECT_TRUE(limited.log.messages.empty());
  ::close(fd);
}

}  // namespace
}  // namespace tarn
