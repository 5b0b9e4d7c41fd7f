// The POSIX service control: status reports as systemd notifications, and
// the dispatcher's answer when no service manager started the process.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_notify_socket.h"
#include "platform/posix/posix_platform.h"

namespace {

using tarn::ServiceStatus;

// Sets NOTIFY_SOCKET (or unsets it, for null) and restores it afterwards.
class NotifySocketVariable {
 public:
  // The old value is saved before any change so the destructor can put it back; had_old_ keeps
  // unset apart from set-to-empty.
  explicit NotifySocketVariable(const char* value) {
    const char* old = ::getenv("NOTIFY_SOCKET");
    had_old_ = old != nullptr;
    // Copied at once, since the string getenv() returns may be overwritten by the setenv() or
    // unsetenv() below.
    if (had_old_) old_ = old;
    if (value) {
      ::setenv("NOTIFY_SOCKET", value, 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }
  ~NotifySocketVariable() {
    if (had_old_) {
      ::setenv("NOTIFY_SOCKET", old_.c_str(), 1);
    } else {
      ::unsetenv("NOTIFY_SOCKET");
    }
  }

 private:
  bool had_old_ = false;
  std::string old_;
};

// Exit codes default to 0; for example status_of(kServiceStopped, 8) is a stop with system error 8
// and no service-specific code.
ServiceStatus status_of(uint32_t state, uint32_t win32_exit_code = 0, uint32_t specific = 0) {
  ServiceStatus status;
  status.current_state = state;
  status.win32_exit_code = win32_exit_code;
  status.service_specific_exit_code = specific;
  return status;
}

// The process id keeps socket names of test processes running at the same time apart.
std::string unique_name(const char* stem) {
  return std::string(stem) + std::to_string(::getpid());
}

TEST(PosixServiceControlTest, EachStatusBecomesItsNotification) {
  struct Case {
    const char* name;
    ServiceStatus status;
    const char* notification;
  };
  // Only the stopped state carries an exit code in its text: with kErrorServiceSpecificError the
  // service-specific code 10 is shown, otherwise the win32 code itself, here 8.
  const Case cases[] = {
      {"start pending", status_of(tarn::kServiceStartPending), "STATUS=Starting"},
      {"running", status_of(tarn::kServiceRunning), "READY=1\nSTATUS=Running"},
      {"stop pending", status_of(tarn::kServiceStopPending), "STOPPING=1\nSTATUS=Stopping"},
      {"stopped", status_of(tarn::kServiceStopped), "STATUS=Stopped"},
      {"stopped by a refusal",
       status_of(tarn::kServiceStopped, tarn::kErrorServiceSpecificError, 10),
       "STATUS=Stopped (exit code 10)"},
      {"stopped with a system error", status_of(tarn::kServiceStopped, 8),
       "STATUS=Stopped (exit code 8)"},
  };
  // The fake socket is bound and the variable set before the control is made, so the path is there
  // whenever the control reads it.
  const std::string path = ::testing::TempDir() + unique_name("tarn-notify-");
  tarn::FakeNotifySocket socket(path);
  ASSERT_TRUE(socket.is_open()) << path;
  NotifySocketVariable variable(path.c_str());
  auto control = tarn::make_posix_service_control();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(control->set_status(c.status));
    std::string datagram;
    ASSERT_TRUE(socket.receive(10000, &datagram));
    EXPECT_EQ(datagram, c.notification);
  }
}

TEST(PosixServiceControlTest, AbstractSocketNameIsUnderstood) {
  // A leading "@" names a socket in the abstract namespace rather than a file path.
  tarn::FakeNotifySocket socket("@" + unique_name("tarn-notify-abstract-"));
  ASSERT_TRUE(socket.is_open());
  NotifySocketVariable variable(socket.name().c_str());
  auto control = tarn::make_posix_service_control();
  EXPECT_TRUE(control->set_status(status_of(tarn::kServiceRunning)));
  std::string datagram;
  ASSERT_TRUE(socket.receive(10000, &datagram));
  EXPECT_EQ(datagram, "READY=1\nSTATUS=Running");
}

TEST(PosixServiceControlTest, ReportFailsWithoutAReachableSocket) {
  // One control serves both scopes, so the test expects NOTIFY_SOCKET to be read at each report,
  // not once.
  auto control = tarn::make_posix_service_control();
  {
    NotifySocketVariable variable(nullptr);
    EXPECT_FALSE(control->set_status(status_of(tarn::kServiceRunning)));
  }
  {
    // A fresh temporary path where nothing was bound: the variable names a socket nobody listens
    // on.
    const std::string path = ::testing::TempDir() + unique_name("tarn-notify-nobody-");
    NotifySocketVariable variable(path.c_str());
    EXPECT_FALSE(control->set_status(status_of(tarn::kServiceRunning)));
  }
}

// Handed to the dispatcher as the service body; the test fails if the dispatcher ever runs it.
void never_called() { ADD_FAILURE() << "the service ran without a service manager"; }

TEST(PosixServiceControlTest, WithoutAServiceManagerTheDispatcherEndsAtOnce) {
  // Unset and empty NOTIFY_SOCKET must both count as no service manager.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "NOTIFY_SOCKET empty" : "NOTIFY_SOCKET unset");
    NotifySocketVariable variable(value);
    auto control = tarn::make_posix_service_control();
    EXPECT_EQ(control->run_dispatcher(&never_called), tarn::kErrorFailedServiceControllerConnect);
  }
}

TEST(PosixServiceControlTest, StopEventIsManualResetAndStartsClear) {
  auto control = tarn::make_posix_service_control();
  // Preset to 99 so the check below proves create_stop_event() wrote 0.
  uint32_t error = 99;
  auto event = control->create_stop_event(&error);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(event->is_signalled());
  event->signal();
  EXPECT_TRUE(event->is_signalled());
  // Asked twice: a manual-reset event stays signalled after being read.
  EXPECT_TRUE(event->is_signalled());
}

}  // namespace
