// The real program in console mode, its dialogue driven through pipes, as an
// operator's answers would arrive. POSIX only.
#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "host/messages.h"

namespace {

using testing_process::ChildProcess;
using testing_process::TempDir;

// Generous: a sanitizer build on a loaded machine is slow to start.
constexpr int kTimeoutMs = 30000;
constexpr char kServing[] = "DO NOT CLOSE THIS WINDOWS";

class ConsoleProcessTest : public ::testing::Test {
 protected:
  std::vector<std::string> environment() const {
    return {"TARN_STATE_DIR=" + (dir_.path() / "state").string(), "NO_COLOR=1"};
  }
  bool state_stored() const {
    return std::filesystem::exists(dir_.path() / "state" / "tarn_token_pool");
  }

  TempDir dir_;
};

TEST_F(ConsoleProcessTest, DialogueServesAndUninstalls) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ChildProcess tarn(TARN_BINARY, {}, environment(), true);
  ASSERT_TRUE(tarn.started());
  tarn.type("abc\n6667\n" + std::to_string(port) + "\n999.1.1.1\n127.0.0.1\n");
  ASSERT_TRUE(tarn.wait_for_output(kServing, kTimeoutMs)) << tarn.output();
  EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n")), "OK");
  EXPECT_TRUE(state_stored());

  tarn.type("status\nUnInstall\n");
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find(messages::kOutOfRangeMessage), std::string::npos) << out;
  EXPECT_NE(out.find(messages::kRefusedPortMessage), std::string::npos);
  EXPECT_NE(out.find(messages::kInvalidAddressMessage), std::string::npos);
  EXPECT_NE(out.find(" unknown command"), std::string::npos);
  EXPECT_NE(out.find(" succeded."), std::string::npos);
  EXPECT_FALSE(state_stored());
}

TEST_F(ConsoleProcessTest, StoredAnswersServeAtOnceAndSurviveASignal) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  {
    // No terminal: after the answers the server runs until it is stopped.
    ChildProcess first(TARN_BINARY, {}, environment(), true);
    first.type(std::to_string(port) + "\n\n");
    first.close_input();
    ASSERT_TRUE(first.wait_for_output(kServing, kTimeoutMs)) << first.output();
    EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n")), "OK");
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait_for_exit(kTimeoutMs), 0);
  }
  ASSERT_TRUE(state_stored());
  ChildProcess second(TARN_BINARY, {}, environment(), true);
  ASSERT_TRUE(second.wait_for_output(kServing, kTimeoutMs)) << second.output();
  EXPECT_EQ(second.output().find(messages::kPortQuestion), std::string::npos);
  EXPECT_NE(second.output().find("http://localhost:" + std::to_string(port)), std::string::npos);
  second.type("uninstall\n");
  EXPECT_EQ(second.wait_for_exit(kTimeoutMs), 0);
}

TEST_F(ConsoleProcessTest, BusyStoredPortIsRefusedBeforeAnyQuestion) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  {
    // Store the port with every address (the marker), then stop.
    ChildProcess store(TARN_BINARY, {"--port", std::to_string(port), "--address", ""},
                       environment(), true);
    store.close_input();
    ASSERT_TRUE(store.wait_for_output(kServing, kTimeoutMs)) << store.output();
    ASSERT_TRUE(store.signal(SIGTERM));
    ASSERT_EQ(store.wait_for_exit(kTimeoutMs), 0);
  }
  std::unique_ptr<dlib::listener> other_program;
  ASSERT_EQ(dlib::create_listener(other_program, static_cast<unsigned short>(port), "127.0.0.1"),
            0);
  ChildProcess tarn(TARN_BINARY, {}, environment(), true);
  tarn.close_input();
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find(messages::kInUseMessage), std::string::npos) << out;
  EXPECT_EQ(out.find(messages::kPortQuestion), std::string::npos);
  EXPECT_TRUE(state_stored());
}

TEST_F(ConsoleProcessTest, EndOfInputAtAQuestionEndsTheRun) {
  ChildProcess tarn(TARN_BINARY, {}, environment(), true);
  tarn.type("abc\n");
  tarn.close_input();
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find("Input ended"), std::string::npos) << out;
  EXPECT_EQ(out.find(kServing), std::string::npos);
}

}  // namespace
