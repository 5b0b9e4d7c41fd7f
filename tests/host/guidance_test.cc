/*
 * Checks three lines of guidance, each built from the fake platform or from a program path: why a
 * server could not listen, where other computers can reach it, and which command to run instead
 * when the service program is started by hand. Each case sets only the platform fields its line
 * reads and compares the whole line or its ending.
 */
#include "host/guidance.h"

#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "report/server_info.h"

namespace tarn {
namespace {

using tarn::kAnyAddress;

// Every start-failure line ends with this sentence after its reason.
constexpr char kNextStartAsks[] =
    " The pool and its leases are kept; the next start asks for the port and the address again.";

TEST(GuidanceTest, StartFailureLineSaysWhatKeptTheServerFromListening) {
  const struct {
    const char* name;
    const char* address;
    const char* listen_address;  // what try_listen is asked about
    tarn::ListenBlock block;
    bool holder_known;
    std::string reason;
  } cases[] = {
      {"busy, holder named", kAnyAddress, "0.0.0.0", tarn::ListenBlock::kPortInUse, true,
       "Port 8080 is in use by another program (nginx, process 812)."},
      {"busy, holder unknown", "10.0.0.5", "10.0.0.5", tarn::ListenBlock::kPortInUse, false,
       "Port 8080 is in use by another program."},
      {"foreign address", "10.9.9.9", "10.9.9.9", tarn::ListenBlock::kAddressNotLocal, true,
       "10.9.9.9 is not an address of this computer."},
      {"privileged port", kAnyAddress, "0.0.0.0", tarn::ListenBlock::kNotPermitted, false,
       "This computer lets only an administrator listen on port 8080."},
      {"freed since, holder still listed", kAnyAddress, "0.0.0.0", tarn::ListenBlock::kNone, true,
       "Port 8080 is in use by another program (nginx, process 812)."},
      {"no reason to be had", kAnyAddress, "0.0.0.0", tarn::ListenBlock::kOther, false,
       "The system gives no further reason."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::FakePlatform platform;
    platform.listen_blocks[std::string(c.listen_address) + ":8080"] = c.block;
    // A known holder adds its name and process id in brackets after "in use". As the kNone case
    // shows, a listed holder is enough on its own to report the port as in use.
    if (c.holder_known) platform.port_holders[8080] = {812, "nginx"};
    EXPECT_EQ(start_failure_line(platform, 8080, c.address), c.reason + kNextStartAsks);
  }
}

TEST(GuidanceTest, ReachLineListsEveryAddressButLoopback) {
  const struct {
    const char* name;
    std::vector<std::string> addresses;
    tarn::Status status;
    std::string line;
  } cases[] = {
      {"two interfaces", {"127.0.0.1", "192.168.1.10", "127.0.1.1", "10.0.0.5"}, tarn::Status::ok(),
       "From other computers: http://192.168.1.10:8080  http://10.0.0.5:8080 (status page; the "
       "clients use the same address and port)"},
      {"loopback only", {"127.0.0.1"}, tarn::Status::ok(),
       "From other computers: this computer has no IPv4 address but loopback."},
      {"listing failed", {}, tarn::Status::io_error("getifaddrs: No memory"),
       "From other computers: this computer's addresses cannot be listed (getifaddrs: No "
       "memory)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::FakePlatform platform;
    platform.interface_addresses = c.addresses;
    platform.interface_status = c.status;
    EXPECT_EQ(reach_line(platform, 8080), c.line);
  }
}

// The console command is the path with "-service" removed from the program name, keeping ".exe".
// When "service" would still be in the path afterwards, in a directory or in the name, the line
// advises a copy under another path instead.
TEST(GuidanceTest, StartedByHandLineNamesTheConsoleCommand) {
  const struct {
    const char* program_path;
    std::string line_end;
  } cases[] = {
      {"/usr/local/bin/tarn-service", "instead, run /usr/local/bin/tarn."},
      {"tarn-service", "instead, run tarn."},
      {"C:\\TARN\\tarn-service.exe", "instead, run C:\\TARN\\tarn.exe."},
      {"C:\\tarn\\service\\tarn.exe",
       "instead, start a copy of this program under a path without \"service\"."},
      {"/opt/service/tarn-service",
       "instead, start a copy of this program under a path without \"service\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program_path);
    const std::string line = started_by_hand_line(c.program_path);
    ASSERT_GE(line.size(), c.line_end.size());
    EXPECT_EQ(line.substr(line.size() - c.line_end.size()), c.line_end) << line;
  }
  // The line opens with the full path as given, followed by ": ".
  EXPECT_EQ(started_by_hand_line("C:\\TARN\\tarn-service.exe").find("tarn-service.exe: "), 0u);
}

}  // namespace
}  // namespace tarn
