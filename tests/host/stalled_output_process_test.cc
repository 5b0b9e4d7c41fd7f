// The real program in console mode with its standard output on a pipe that
// nobody reads: the pipe fills within a few thousand logged requests, and the
// server must go on answering. POSIX only.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"

namespace tarn {
namespace {

using testing_process::ChildProcess;
using testing_process::TempDir;

constexpr int kTimeoutMs = 30000;
constexpr char kServing[] = "DO NOT CLOSE THIS WINDOWS";
// Each answered probe logs a line; a pipe holds 64 KiB, about 4 000 of them.
constexpr int kRequests = 10000;

TEST(StalledOutputProcessTest, UnreadStandardOutputDoesNotStopTheServer) {
  TempDir dir;
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ChildProcess tarn(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                    {"TARN_STATE_DIR=" + (dir.path() / "state").string(), "NO_COLOR=1"}, true);
  ASSERT_TRUE(tarn.started());
  tarn.close_input();
  ASSERT_TRUE(tarn.wait_for_output(kServing, kTimeoutMs)) << tarn.output();

  // From here on nothing reads the program's output.
  int answered = 0;
  while (answered < kRequests &&
         http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n", 10)) == "OK") {
    ++answered;
  }
  EXPECT_EQ(answered, kRequests);

  // Once the output moves again, the count of what it missed follows.
  EXPECT_TRUE(tarn.wait_for_output(" messages dropped", kTimeoutMs));
  ASSERT_TRUE(tarn.signal(SIGTERM));
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
}

}  // namespace
}  // namespace tarn
