#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "fakes/recording_log.h"
#include "fakes/serving_test.h"
#include "host/data.h"
#include "http/web_server.h"

namespace {

using WebServerTest = ServingTest;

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
  tarn::FakePlatform platform;
  RecordingLog log;
  Data data(kStateKeyIdText, "", platform, log);
  tarn::web_server server(tarn::ServiceContext{data.pool(), data.server_info(), log, platform},
                          200);
  server.set_listening_ip("127.0.0.1");
  server.set_listening_port(0);
  server.start_async();
  const int port = testing_ports::assigned_port(server);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(closed_while_idle(port, 10));
}

}  // namespace
