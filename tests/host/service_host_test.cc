// The service main function, the control handler and the worker, driven
// through a fake service manager that runs the service on the test's thread.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "host/local_state.h"
#include "host/loopback_port.h"
#include "host/messages.h"
#include "host/service_host.h"
#include "host/service_state.h"
#include "host/state_key.h"
#include "log/console_log.h"
#include "pool/pool_definition.h"
#include "report/server_info.h"

namespace tarn {
namespace {

using tarn::EventType;
using tarn::ServiceStatus;

constexpr uint32_t kAcceptNone = 0;

// A status report as expected: the fields that the service host sets.
struct Report {
  uint32_t state;
  uint32_t controls_accepted;
  uint32_t win32_exit_code;
  uint32_t specific_exit_code;
  uint32_t check_point;
};

const Report kStartPending{tarn::kServiceStartPending, kAcceptNone, 0, 0, 0};
const Report kRunning{tarn::kServiceRunning, tarn::kServiceAcceptStop, 0, 0, 0};
const Report kStopPending{tarn::kServiceStopPending, kAcceptNone, 0, 0, 4};
const Report kStoppedNormally{tarn::kServiceStopped, kAcceptNone, 0, 0, 3};
Report stopped_refusing(uint32_t code) {
  return {tarn::kServiceStopped, kAcceptNone, tarn::kErrorServiceSpecificError, code, 3};
}

void expect_reports(const std::vector<ServiceStatus>& actual, const std::vector<Report>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("report " + std::to_string(i));
    EXPECT_EQ(actual[i].service_type, tarn::kServiceWin32OwnProcess);
    EXPECT_EQ(actual[i].current_state, expected[i].state);
    EXPECT_EQ(actual[i].controls_accepted, expected[i].controls_accepted);
    EXPECT_EQ(actual[i].win32_exit_code, expected[i].win32_exit_code);
    EXPECT_EQ(actual[i].service_specific_exit_code, expected[i].specific_exit_code);
    EXPECT_EQ(actual[i].check_point, expected[i].check_point);
    EXPECT_EQ(actual[i].wait_hint, 0u);
  }
}

// One service process: a fake platform bound to the service host, with the
// port and address that a console run would have stored.
class ServiceRig {
 public:
  ServiceRig() {
    install_pool_definition();
    bind_service_host(platform);
  }

  // Stores the listening configuration through the local state, as the console does.
  bool store(int32_t port, const std::string& address) {
    tarn::LocalState local(tarn::kStateKeyIdText, platform, process_log());
    local.set_port(port);
    local.set_address(address);
    return local.save().is_ok();
  }

  // Runs the service through the dispatcher; returns the dispatcher's result.
  uint32_t run() { return control().run_dispatcher(&service_main); }

  tarn::FakeServiceControl& control() { return platform.fake_service_control; }

  std::vector<std::string> messages_of(EventType type) const {
    std::vector<std::string> found;
    for (const auto& event : platform.events) {
      if (event.type == type) found.push_back(event.message);
    }
    return found;
  }

  tarn::FakePlatform platform;
};

TEST(ServiceHostTest, NormalRunServesUntilStoppedAndReportsEachState) {
  ServiceRig rig;
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(rig.store(port, "127.0.0.1"));

  int pauses = 0;
  bool served_while_running = false;
  rig.platform.on_sleep = [&](int milliseconds) {
    EXPECT_EQ(milliseconds, 2000);
    ++pauses;
    if (pauses == 1) {
      served_while_running = testing_ports::accepts_connections(port);
      // An interrogation is neither answered nor taken as a stop.
      rig.control().send_control(tarn::kServiceControlInterrogate);
    } else if (pauses == 2) {
      rig.control().send_control(tarn::kServiceControlStop);
      // A second stop finds the service stop pending and is not answered.
      rig.control().send_control(tarn::kServiceControlStop);
    }
  };

  EXPECT_EQ(rig.run(), 0u);

  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(served_while_running);
  EXPECT_FALSE(testing_ports::accepts_connections(port)) << "the server outlived the service";
  expect_reports(rig.control().statuses, {kStartPending, kRunning, kStopPending, kStoppedNormally});
  EXPECT_EQ(rig.messages_of(EventType::kInformation),
            (std::vector<std::string>{"Service is running.", "Service is stopped."}));
  EXPECT_TRUE(rig.messages_of(EventType::kError).empty());
  for (const auto& event : rig.platform.events) EXPECT_EQ(event.source, "tarnd");
}

TEST(ServiceHostTest, StopWhileStartPendingIsIgnoredAndNotReported) {
  ServiceRig rig;
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(rig.store(port, "127.0.0.1"));
  // Between the start-pending report and the running report.
  rig.control().on_create_stop_event = [&] {
    rig.control().send_control(tarn::kServiceControlStop);
  };
  int pauses = 0;
  rig.platform.on_sleep = [&](int) {
    if (++pauses == 2) rig.control().send_control(tarn::kServiceControlStop);
  };

  EXPECT_EQ(rig.run(), 0u);

  // Had the early stop been taken, the worker would have stopped at its first look.
  EXPECT_EQ(pauses, 2);
  expect_reports(rig.control().statuses, {kStartPending, kRunning, kStopPending, kStoppedNormally});
}

// Each refusal of the worker: reported running first, then one ERROR entry,
// then stopped with the refusal as the service's own exit code.
TEST(ServiceHostTest, RefusalsLogWhyAndReportAServiceSpecificError) {
  struct Case {
    const char* name;
    std::function<bool(ServiceRig&, int port)> prepare;  // false: the case could not be set up
    std::string message;
    uint32_t code;
  };
  // The store's own reason stands between the two lines.
  const std::string store_failure = std::string(messages::kStoreFailureLine1) +
                                    "\nwrite failed on request.\n" + messages::kStoreFailureLine2;
  const Case cases[] = {
      {"stored port 6667 is refused, not out of range",
       [](ServiceRig& rig, int) { return rig.store(6667, "127.0.0.1"); },
       messages::kRefusedPortMessage, 1},
      {"no stored port is out of range", [](ServiceRig&, int) { return true; },
       messages::kOutOfRangeMessage, 1},
      {"stored port 0 is out of range",
       [](ServiceRig& rig, int) { return rig.store(0, "127.0.0.1"); },
       messages::kOutOfRangeMessage, 1},
      {"stored address the server cannot listen on",
       [](ServiceRig& rig, int port) { return rig.store(port, "999.1.1.1"); },
       messages::kAddressQuestion, 1},
      {"no stored address",
       [](ServiceRig& rig, int port) { return rig.store(port, ""); },
       messages::kAddressQuestion, 1},
      {"another program answers on the port",
       [](ServiceRig& rig, int port) {
         rig.platform.busy_ports["127.0.0.1:" + std::to_string(port)] = true;
         return rig.store(port, "127.0.0.1");
       },
       messages::kInUseMessage, 10},
      {"another program answers on the port, any-address marker stored",
       [](ServiceRig& rig, int port) {
         rig.platform.busy_ports["127.0.0.1:" + std::to_string(port)] = true;
         return rig.store(port, tarn::kAnyAddress);
       },
       messages::kInUseMessage, 10},
      {"state cannot be written",
       [](ServiceRig& rig, int) {
         rig.platform.fail_all_writes = true;
         return true;
       },
       store_failure, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig;
    const int port = testing_ports::free_loopback_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(c.prepare(rig, port));
    int pauses = 0;
    rig.platform.on_sleep = [&](int) { ++pauses; };

    EXPECT_EQ(rig.run(), 0u);

    EXPECT_EQ(pauses, 0);
    expect_reports(rig.control().statuses, {kStartPending, kRunning, stopped_refusing(c.code)});
    EXPECT_EQ(rig.messages_of(EventType::kError), std::vector<std::string>{c.message});
    EXPECT_TRUE(rig.messages_of(EventType::kInformation).empty());
  }
}

TEST(ServiceHostTest, PortHeldByAnotherSocketIsAStartFailure) {
  ServiceRig rig;
  testing_ports::BusyLoopbackPort busy;
  ASSERT_GT(busy.port(), 0);
  // The probe (faked) finds nobody answering; the bind itself then fails.
  ASSERT_TRUE(rig.store(busy.port(), "127.0.0.1"));

  EXPECT_EQ(rig.run(), 0u);

  expect_reports(rig.control().statuses, {kStartPending, kRunning, stopped_refusing(1)});
  const auto errors = rig.messages_of(EventType::kError);
  ASSERT_EQ(errors.size(), 1u);
  const std::string heading = std::string(messages::kStartFailureHeading) + "\n";
  const std::string tail = "\nServer cannot be started.";
  EXPECT_EQ(errors[0].rfind(heading, 0), 0u) << errors[0];
  ASSERT_GT(errors[0].size(), heading.size() + tail.size()) << "the library's text is missing";
  EXPECT_EQ(errors[0].substr(errors[0].size() - tail.size()), tail);
  EXPECT_TRUE(rig.messages_of(EventType::kInformation).empty());
}

TEST(ServiceHostTest, NoStopEventReportsStoppedWithTheSystemCodeAndRunsNoWorker) {
  ServiceRig rig;
  rig.control().stop_event_error = 8;

  EXPECT_EQ(rig.run(), 0u);

  expect_reports(rig.control().statuses,
                 {kStartPending, Report{tarn::kServiceStopped, kAcceptNone, 8, 0, 1}});
  EXPECT_TRUE(rig.platform.events.empty());
}

TEST(ServiceHostTest, NoStatusHandleReportsNothing) {
  ServiceRig rig;
  rig.control().handler_registers = false;

  EXPECT_EQ(rig.run(), 0u);

  EXPECT_TRUE(rig.control().statuses.empty());
  EXPECT_TRUE(rig.platform.events.empty());
}

TEST(ServiceHostTest, FailedReportsAreLoggedAndTheSequenceGoesOn) {
  ServiceRig rig;
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(rig.store(port, "127.0.0.1"));
  rig.control().failing_states = {tarn::kServiceStartPending, tarn::kServiceRunning,
                                  tarn::kServiceStopPending, tarn::kServiceStopped};
  rig.platform.on_sleep = [&](int) { rig.control().send_control(tarn::kServiceControlStop); };

  EXPECT_EQ(rig.run(), 0u);

  // The handler still signals the stop although its report failed.
  expect_reports(rig.control().statuses, {kStartPending, kRunning, kStopPending, kStoppedNormally});
  EXPECT_EQ(rig.messages_of(EventType::kError),
            (std::vector<std::string>{"ServiceMain / SetServiceStatus SERVICE_START_PENDING failed.",
                                      "ServiceMain / SetServiceStatus SERVICE_RUNNING failed.",
                                      "ServiceCtrlHandler / SetServiceStatus returned error",
                                      "ServiceMain / SetServiceStatus SERVICE_STOPPED failed."}));
  EXPECT_EQ(rig.messages_of(EventType::kInformation),
            (std::vector<std::string>{"Service is running.", "Service is stopped."}));
}

}  // namespace
}  // namespace tarn
