// The real program started as a service, the way systemd starts it: under a
// path that contains "service", with a notification socket of the test's own
// in NOTIFY_SOCKET and the state directory in TARN_STATE_DIR. POSIX only.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_notify_socket.h"
#include "host/data.h"
#include "host/loopback_port.h"
#include "log/console_log.h"
#include "platform/posix/posix_platform.h"
#include "pool/pool_definition.h"

namespace {

namespace fs = std::filesystem;

// Generous: a loaded machine or a sanitizer build may be slow to start.
constexpr int kDatagramTimeoutMs = 30000;
constexpr int kExitTimeoutMs = 30000;

// A directory of the test's own, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tarn-svc-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = ::getenv(name);
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (had_old_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_old_ = false;
  std::string old_;
};

// A started program; killed and reaped if the test leaves it running.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // A clean start, as systemd gives: nothing blocked, default dispositions.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, stop_signals;
    sigemptyset(&none);
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stop_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, &attributes, argv.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool signal(int number) { return ::kill(pid_, number) == 0; }

  // The exit code, or -1 when the process did not exit normally in time.
  int wait_for_exit(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t result = ::waitpid(pid_, &status, WNOHANG);
      if (result == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (result < 0) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    state_dir_ = dir_.path() / "state";
    fs::create_directory(state_dir_);
    program_ = (dir_.path() / "tarn-service").string();
    fs::create_symlink(TARN_BINARY, program_);
  }

  // Stores port and address through the server core, as a console run does.
  bool store(int32_t port, const std::string& address) {
    ScopedVariable state_dir("TARN_STATE_DIR", state_dir_.string());
    tarn::PosixPlatform platform;
    install_pool_definition();
    Data data(kStateKeyIdText, "", platform, process_log());
    data.port = port;
    data.host_address = address;
    return data.save_state();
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
  ChildProcess service(program_, environment(""));
  ASSERT_TRUE(service.started());
  // 1063 as the Windows dispatcher reports it; a POSIX exit status keeps its low 8 bits.
  EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), 1063 & 0xff);
}

TEST_F(ServiceProcessTest, StopSignalEndsTheServiceCleanly) {
  for (int stop_signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    const int port = testing_ports::free_loopback_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(store(port, "127.0.0.1"));
    tarn::FakeNotifySocket systemd(notify_path());
    ASSERT_TRUE(systemd.is_open());
    ChildProcess service(program_, environment(systemd.name()));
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

TEST_F(ServiceProcessTest, RefusalEndsWithItsCodeAfterReportingRunning) {
  struct Case {
    const char* name;
    int32_t stored_port;  // -1: nothing stored
  };
  const Case cases[] = {{"stored port 6667", 6667}, {"no stored port", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir fresh_state;
    state_dir_ = fresh_state.path();
    if (c.stored_port >= 0) {
      ASSERT_TRUE(store(c.stored_port, "127.0.0.1"));
    }
    tarn::FakeNotifySocket systemd(notify_path());
    ASSERT_TRUE(systemd.is_open());
    ChildProcess service(program_, environment(systemd.name()));
    ASSERT_TRUE(service.started());

    ASSERT_TRUE(systemd.wait_for("STATUS=Stopped", kDatagramTimeoutMs));
    EXPECT_EQ(service.wait_for_exit(kExitTimeoutMs), 1);
    EXPECT_EQ(systemd.received,
              (std::vector<std::string>{"STATUS=Starting", "READY=1\nSTATUS=Running",
                                        "STATUS=Stopped (exit code 1)"}));
  }
}

}  // namespace
