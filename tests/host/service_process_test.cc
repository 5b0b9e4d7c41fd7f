// The real program started as a service, the way systemd starts it: under a
// path that contains "service", with a notification socket of the test's own
// in NOTIFY_SOCKET and the state directory in TARN_STATE_DIR. POSIX only.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <dlib/sockets.h>
#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/fake_notify_socket.h"
#include "host/local_state.h"
#include "host/loopback_port.h"
#include "host/messages.h"
#include "host/state_key.h"
#include "log/console_log.h"
#include "platform/posix/posix_platform.h"
#include "pool/pool_definition.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Generous: a loaded machine or a sanitizer build may be slow to start.
constexpr int kDatagramTimeoutMs = 30000;
constexpr int kExitTimeoutMs = 30000;

using testing_process::ChildProcess;
using testing_process::ScopedVariable;
using testing_process::TempDir;

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    state_dir_ = dir_.path() / "state";
    fs::create_directory(state_dir_);
    program_ = (dir_.path() / "tarn-service").string();
    fs::create_symlink(TARN_BINARY, program_);
  }

  // Stores port and address through the local state, as a console run does.
  bool store(int32_t port, const std::string& address) {
    ScopedVariable state_dir("TARN_STATE_DIR", state_dir_.string());
    tarn::PosixPlatform platform;
    install_pool_definition();
    tarn::LocalState local(tarn::kStateKeyIdText, platform, process_log());
    local.set_port(port);
    local.set_address(address);
    return local.save().is_ok();
  }

  std::vector<std::string> environment(const std::string& notify_socket) const {
    std::vector<std::string> entries{"TARN_STATE_DIR=" + state_dir_.string()};
    if (!notify_socket.empty()) entries.push_back("NOTIFY_SOCKET=" + notify_socket);
    return entries;
  }

  std::string notify_path() const { return (dir_.path() / "notify").string(); }

  TempDir dir_;
  fs::path state_dir_;
  std::string program_;
};

TEST_F(ServiceProcessTest, WithoutAServiceManagerEndsAtOnceWithTheDispatcherCode) {
  ChildProcess service(program_, {}, environment(""));
  ASSERT_TRUE(service.started());
  // 1063 as the Windows dispatcher reports it; a POSIX exit status keeps its low 8 bits.
  EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), 1063 & 0xff);
}

TEST_F(ServiceProcessTest, StartedByHandExplainsItselfOnStandardError) {
  // Under the installed name the console command is the same path without
  // "-service"; under a folder named service no such command can be made.
  const fs::path folder = dir_.path() / "service";
  fs::create_directory(folder);
  const std::string in_folder = (folder / "tarn").string();
  fs::create_symlink(TARN_BINARY, in_folder);
  const struct {
    std::string program;
    std::string advice;
  } cases[] = {
      {program_, "To run TARN in this console instead, run " + (dir_.path() / "tarn").string() + "."},
      {in_folder, "start a copy of this program under a path without \"service\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ChildProcess service(c.program, {}, environment(""), true, true);
    ASSERT_TRUE(service.started());
    const std::string errors = service.read_errors(kExitTimeoutMs);
    EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), 1063 & 0xff);
    EXPECT_EQ(errors.find(fs::path(c.program).filename().string() +
                          ": this program is the TARN service; systemd (Linux) or the service "
                          "control manager (Windows) starts it."),
              0u)
        << errors;
    EXPECT_NE(errors.find(c.advice), std::string::npos) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line: " << errors;
    EXPECT_EQ(service.read_all(kExitTimeoutMs), "") << "nothing on standard output";
  }
}

TEST_F(ServiceProcessTest, StopSignalEndsTheServiceCleanly) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const int port = testing_ports::free_loopback_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(store(port, "127.0.0.1"));
    tarn::FakeNotifySocket systemd(notify_path());
    ASSERT_TRUE(systemd.is_open());
    ChildProcess service(program_, {}, environment(systemd.name()));
    ASSERT_TRUE(service.started());

    ASSERT_TRUE(systemd.wait_for("READY=1", kDatagramTimeoutMs));
    // Running is reported before the worker starts the server: wait for it, bounded.
    bool serving = false;
    for (int attempt = 0; attempt < 300 && !serving; ++attempt) {
      serving = testing_ports::accepts_connections(port);
      if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(serving) << "nothing listens on port " << port;

    ASSERT_TRUE(service.signal(stop_signal));
    ASSERT_TRUE(systemd.wait_for("STATUS=Stopped", kDatagramTimeoutMs));
    EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), 0);
    EXPECT_EQ(systemd.received,
              (std::vector<std::string>{"STATUS=Starting", "READY=1\nSTATUS=Running",
                                        "STOPPING=1\nSTATUS=Stopping", "STATUS=Stopped"}));
    EXPECT_FALSE(testing_ports::accepts_connections(port));
  }
}

// A refusal ends with its code, and says why where any supervisor sees it:
// on standard error and in the notification's STATUS=, besides syslog.
TEST_F(ServiceProcessTest, RefusalEndsWithItsCodeAndItsReasonAfterReportingRunning) {
  std::unique_ptr<dlib::listener> holder;
  ASSERT_EQ(dlib::create_listener(holder, 0, "127.0.0.1"), 0);
  struct Case {
    const char* name;
    int32_t stored_port;  // -1: nothing stored
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"stored port 6667", 6667, 1, messages::kRefusedPortMessage},
      {"no stored port", -1, 1, messages::kOutOfRangeMessage},
      {"port in use", static_cast<int32_t>(holder->get_listening_port()), 10,
       messages::kInUseMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh_state;
    state_dir_ = fresh_state.path();
    if (c.stored_port >= 0) {
      ASSERT_TRUE(store(c.stored_port, "127.0.0.1"));
    }
    tarn::FakeNotifySocket systemd(notify_path());
    ASSERT_TRUE(systemd.is_open());
    ChildProcess service(program_, {}, environment(systemd.name()), false, true);
    ASSERT_TRUE(service.started());

    const std::string errors = service.read_errors(kExitTimeoutMs);
    ASSERT_TRUE(systemd.wait_for("STATUS=Stopped", kDatagramTimeoutMs));
    EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), c.code);
    EXPECT_EQ(errors, std::string(c.reason) + "\n");
    EXPECT_EQ(systemd.received,
              (std::vector<std::string>{
                  "STATUS=Starting", "READY=1\nSTATUS=Running",
                  "STATUS=Stopped (exit code " + std::to_string(c.code) + "): " + c.reason}));
  }
}

}  // namespace
}  // namespace tarn
