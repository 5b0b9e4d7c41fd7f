// The real program in console mode, its dialogue driven through pipes, as an
// operator's answers would arrive. POSIX only.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/exit_codes.h"
#include "host/loopback_port.h"
#include "host/messages.h"
#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

using testing_process::ChildProcess;
using testing_process::TempDir;

// Generous: a sanitizer build on a loaded machine is slow to start.
constexpr int kTimeoutMs = 30000;
// Printed once the program serves. Tests wait for it before sending requests or signals, and check
// that it is absent when the start must fail.
constexpr char kServing[] = "DO NOT CLOSE THIS WINDOWS";

class ConsoleProcessTest : public ::testing::Test {
 protected:
  // Gives each test a state directory under its own temporary directory. Also sets NO_COLOR, the
  // common convention for asking for plain text, since several checks compare output exactly.
  std::vector<std::string> environment() const {
    return {"TARN_STATE_DIR=" + (dir_.path() / "state").string(), "NO_COLOR=1"};
  }
  // Checks only that the file exists: a stop must keep it and an uninstall must remove it.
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
  // The ping proves the dialogue led to a server that answers on the chosen port.
  EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n")), "OK");
  EXPECT_TRUE(state_stored());

  // UnInstall in mixed case must still uninstall, since the run has to end with 0 and the state
  // file has to be gone. The line "status" is left to produce the unknown-command text.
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
    // The port, then an empty line as the address answer.
    first.type(std::to_string(port) + "\n\n");
    first.close_input();
    ASSERT_TRUE(first.wait_for_output(kServing, kTimeoutMs)) << first.output();
    EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n")), "OK");
    // Stopping by signal counts as success (exit 0) and must keep the state, which is checked once
    // the first process has gone.
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait_for_exit(kTimeoutMs), 0);
  }
  ASSERT_TRUE(state_stored());
  // Second start with no input at all: it must serve on the stored port without asking the port
  // question again.
  ChildProcess second(TARN_BINARY, {}, environment(), true);
  ASSERT_TRUE(second.wait_for_output(kServing, kTimeoutMs)) << second.output();
  EXPECT_EQ(second.output().find(messages::kPortQuestion), std::string::npos);
  // With every address stored, the page is shown under localhost, as in the empty-address case of
  // the signal test below.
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
  // The program must refuse with kExitCannotRun, not fall back to asking for another port. The
  // stored state must survive the refusal.
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), kExitCannotRun);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find(messages::kInUseMessage), std::string::npos) << out;
  EXPECT_EQ(out.find(messages::kPortQuestion), std::string::npos);
  EXPECT_TRUE(state_stored());
}

// The lines between `from` and the next line that contains `to`.
std::string lines_between(const std::string& out, const std::string& from, const std::string& to) {
  const std::size_t start = out.find(from);
  if (start == std::string::npos) return "";
  const std::size_t end = out.find(to, start);
  if (end == std::string::npos) return "";
  return out.substr(start + from.size(), end - start - from.size());
}

TEST_F(ConsoleProcessTest, SignalStopSaysWhatIsKeptAndEveryAddressListsThisComputers) {
  const struct {
    int stop_signal;
    const char* address;  // as given on the command line; empty: every address
    const char* page_host;
    const char* next_start;
  } cases[] = {
      {SIGTERM, "127.0.0.1", "127.0.0.1", "address 127.0.0.1."},
      {SIGINT, "", "localhost", "every address of this computer."},
  };
  // The expected list of URLs is built from this host's IPv4 addresses.
  std::vector<std::string> addresses;
  ASSERT_TRUE(tarn::PosixPlatform().ipv4_addresses(&addresses).is_ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("address '") + c.address + "'");
    const int port = testing_ports::free_loopback_port();
    ASSERT_GT(port, 0);
    const std::string port_text = std::to_string(port);
    ChildProcess tarn(TARN_BINARY, {"--port", port_text, "--address", c.address}, environment(),
                      true);
    tarn.close_input();
    ASSERT_TRUE(tarn.wait_for_output(kServing, kTimeoutMs)) << tarn.output();
    ASSERT_TRUE(tarn.signal(c.stop_signal));
    EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
    const std::string& out = tarn.read_all(kTimeoutMs);

    // The report as before; then, on every address only, one line between its
    // footer and the banner.
    EXPECT_NE(out.find(std::string(" Status page: http://") + c.page_host + ":" + port_text +
                       "\n\nTARN token service\n"),
              std::string::npos)
        << out;
    const std::string between = lines_between(out, "TARN token service\n", kServing);
    // A non-empty address on the command line means a single address, so no line about other
    // computers is expected.
    if (*c.address) {
      EXPECT_EQ(between, "\n --> ") << out;
    } else {
      std::string urls;
      for (const std::string& a : addresses) {
        if (a.compare(0, 4, "127.") != 0) urls += (urls.empty() ? "" : "  ") + ("http://" + a + ":" + port_text);
      }
      const std::string line =
          urls.empty() ? "this computer has no IPv4 address but loopback."
                       : urls + " (status page; the clients use the same address and port)";
      EXPECT_EQ(between, "From other computers: " + line + "\n\n --> ") << out;
    }
    // A line of its own at the end (request log lines written by the log's
    // own thread may stand between the prompt and it).
    const std::string stopped = "\nStopped. The pool and its leases are kept; the next start "
                                "serves at once on port " + port_text + ", " + c.next_start + "\n";
    // Guards the subtraction below: without it, size() - stopped.size() would wrap around and
    // substr would throw instead of failing the check.
    ASSERT_GE(out.size(), stopped.size()) << out;
    EXPECT_EQ(out.substr(out.size() - stopped.size()), stopped) << out;
  }
  EXPECT_TRUE(state_stored());
}

TEST_F(ConsoleProcessTest, StartFailureNamesTheProgramThatHoldsThePort) {
  // Held on 127.0.0.2 by this test: the busy check probes 127.0.0.1 and finds
  // nothing, and only listening on every address then fails.
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  const std::string port_text = std::to_string(port);
  std::unique_ptr<dlib::listener> other_program;
  ASSERT_EQ(dlib::create_listener(other_program, static_cast<unsigned short>(port), "127.0.0.2"),
            0);
  std::string own_name;
  // This test process's own name, read from Linux's /proc. The program is expected to name it,
  // with this process's id, as the holder of the port.
  std::getline(std::ifstream("/proc/self/comm"), own_name);

  ChildProcess tarn(TARN_BINARY, {"--port", port_text, "--address", ""}, environment(), true);
  tarn.close_input();
  // kExitBadConfiguration, not kExitCannotRun: the busy check found nothing, and only listening on
  // every address failed.
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), kExitBadConfiguration);
  const std::string& out = tarn.read_all(kTimeoutMs);
  // The library's text and the hint stay as they were; the plain line follows.
  EXPECT_NE(out.find(std::string(messages::kStartFailureHeading) +
                     "\nerror occurred in server::start()\nport " + port_text +
                     " already in use\n" + messages::kStartFailureHint + "\nPort " + port_text +
                     " is in use by another program (" + own_name + ", process " +
                     std::to_string(::getpid()) +
                     "). The pool and its leases are kept; the next start asks for the port "
                     "and the address again.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(kServing), std::string::npos);

  // After this failure the stored port is not reused: the next start asks the port question again.
  // With input already closed, that ends with kExitBadConfiguration.
  ChildProcess next(TARN_BINARY, {}, environment(), true);
  next.close_input();
  EXPECT_EQ(next.wait_for_exit(kTimeoutMs), kExitBadConfiguration);
  EXPECT_NE(next.read_all(kTimeoutMs).find(messages::kPortQuestion), std::string::npos)
      << next.output();
}

TEST_F(ConsoleProcessTest, EndOfInputAtAQuestionEndsTheRun) {
  ChildProcess tarn(TARN_BINARY, {}, environment(), true);
  // One refused answer, then end of input while the question is asked again. The run must end with
  // kExitBadConfiguration and never serve.
  tarn.type("abc\n");
  tarn.close_input();
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), kExitBadConfiguration);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find("Input ended"), std::string::npos) << out;
  EXPECT_EQ(out.find(kServing), std::string::npos);
}

// A second server on the same state (another port, same state directory)
// refuses to start and names the process that holds the state; with the lock
// file deleted under the first server it still refuses, without the name.
TEST_F(ConsoleProcessTest, SecondServerOnTheSameStateRefusesToStart) {
  // Both passes use the same state directory, since environment() is the same for both children.
  // Each pass takes fresh ports and stops its first server at the end.
  for (const bool delete_lock_file : {false, true}) {
    SCOPED_TRACE(delete_lock_file ? "lock file deleted" : "lock file kept");
    const int port = testing_ports::free_loopback_port();
    const int other_port = testing_ports::free_loopback_port();
    ASSERT_GT(port, 0);
    ChildProcess first(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                       environment(), true);
    first.close_input();
    ASSERT_TRUE(first.wait_for_output(kServing, kTimeoutMs)) << first.output();
    // The process id is expected in the message only while the lock file exists.
    const std::string holder = delete_lock_file ? "" : " (pid " + std::to_string(first.pid()) + ")";
    if (delete_lock_file) {
      // filesystem::remove returns true only if it deleted something, so this also checks that the
      // first server created the lock file.
      ASSERT_TRUE(std::filesystem::remove(dir_.path() / "state" / "tarn_token_pool.lock"));
    }

    ChildProcess second(TARN_BINARY,
                        {"--port", std::to_string(other_port), "--address", "127.0.0.1"},
                        environment(), true);
    second.close_input();
    EXPECT_EQ(second.wait_for_exit(kTimeoutMs), kExitCannotRun);
    const std::string& out = second.read_all(kTimeoutMs);
    EXPECT_NE(out.find("in use by another TARN process" + holder + ";"), std::string::npos) << out;
    EXPECT_EQ(out.find(kServing), std::string::npos);
    // The refused server must never listen on its own port, while the first keeps answering on its
    // port.
    EXPECT_EQ(http_exchange(other_port, "GET /tarn/ping HTTP/1.0\r\n\r\n", 2), "<connect failed>");
    EXPECT_EQ(http_body(http_exchange(port, "GET /tarn/ping HTTP/1.0\r\n\r\n")), "OK");
    ASSERT_TRUE(first.signal(SIGTERM));
    EXPECT_EQ(first.wait_for_exit(kTimeoutMs), 0);
  }
}

// A stored state that exists but cannot be read stops the start: nothing is
// served from an empty pool and the file is left exactly as it was. Root
// reads every file, so as root the program runs as nobody.
TEST_F(ConsoleProcessTest, UnreadableStateRefusesTheStartAndLeavesTheFileAlone) {
  const auto state = dir_.path() / "state";
  std::filesystem::create_directories(state);
  const auto file = state / "tarn_token_pool";
  const std::string bytes = "stored by an administrator, unreadable for the server";
  std::ofstream(file, std::ios::binary) << bytes;
  // The directories are fully open, so only the file's own permissions block reading it.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
  std::filesystem::permissions(state, std::filesystem::perms::all);
  std::filesystem::permissions(file, std::filesystem::perms::none);

  const bool root = ::geteuid() == 0;
  const testing_ports::SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  std::vector<std::string> arguments = {"--port", std::to_string(silent.port()), "--address",
                                        "127.0.0.1"};
  std::string program = TARN_BINARY;
  if (root) {
    // setpriv changes the user id and group id and drops supplementary groups. It then runs
    // TARN_BINARY with the arguments that follow.
    arguments.insert(arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         TARN_BINARY});
    program = "/usr/bin/setpriv";
  }
  ChildProcess tarn(program, arguments, environment(), true);
  tarn.close_input();
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), kExitCannotRun);
  const std::string& out = tarn.read_all(kTimeoutMs);
  EXPECT_NE(out.find(messages::kStateUnusable), std::string::npos) << out;
  EXPECT_NE(out.find(file.string()), std::string::npos) << out;
  EXPECT_NE(out.find("Permission denied"), std::string::npos) << out;
  EXPECT_EQ(out.find(kServing), std::string::npos);

  // Read permission is given back to the owner, the test's user, so the bytes can be compared.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  std::ifstream in(file, std::ios::binary);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, bytes);
}

// With no pool installed the run says so, and what to do; once a pool is
// installed, two workstations whose token ids share their first 8 bytes are
// named when one takes the token from the other.
TEST_F(ConsoleProcessTest, NoPoolIsToldAndTokenIdCollisionsAreNamed) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  const std::vector<std::string> listening = {"--port", std::to_string(port), "--address",
                                              "127.0.0.1"};
  {
    // Fresh state with no pool: the start must still serve, but must say every request will be
    // refused and how to install a pool.
    ChildProcess empty(TARN_BINARY, listening, environment(), true);
    empty.close_input();
    ASSERT_TRUE(empty.wait_for_output(kServing, kTimeoutMs)) << empty.output();
    EXPECT_NE(empty.output().find("No pool is installed: every token request will be refused"),
              std::string::npos)
        << empty.output();
    EXPECT_NE(empty.output().find("tarn --install-pool FILE"), std::string::npos);
    ASSERT_TRUE(empty.signal(SIGTERM));
    ASSERT_EQ(empty.wait_for_exit(kTimeoutMs), 0);
  }
  {
    // Installing a pool is a separate run that must exit 0. The later start takes its port and
    // address from the state stored by the first run.
    ChildProcess install(TARN_BINARY, {"--install-pool", TARN_SOURCE_DIR "/examples/demo.pool"},
                         environment(), true);
    ASSERT_EQ(install.wait_for_exit(kTimeoutMs), 0) << install.read_all(kTimeoutMs);
  }
  ChildProcess tarn(TARN_BINARY, {}, environment(), true);
  tarn.close_input();
  ASSERT_TRUE(tarn.wait_for_output(kServing, kTimeoutMs)) << tarn.output();
  EXPECT_EQ(tarn.output().find("No pool is installed"), std::string::npos);
  // Builds a form-encoded POST with the exact Content-Length of the form and returns only the
  // response body.
  const auto ask = [port](const std::string& id, const std::string& login,
                          const std::string& computer) {
    const std::string form = "token=" + id + "&login=" + login + "&computer=" + computer;
    return http_body(http_exchange(
        port, "POST /tarn/2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
  };
  // The first two requests come from one holder and must not warn. The third id shares its first 8
  // bytes, "ACCOUNTI", with the first, so taking the token must name both holders.
  EXPECT_NE(ask("ACCOUNTING-PC1", "ann", "PC1"), "NO TOKEN");
  EXPECT_NE(ask("ACCOUNTING-PC1", "ann", "PC1"), "NO TOKEN");  // the same holder again
  EXPECT_NE(ask("ACCOUNTING-PC2", "bob", "PC2"), "NO TOKEN");
  const std::string warning =
      "Token id 'ACCOUNTI' was taken from ann on PC1 (127.0.0.1) by bob on PC2 (127.0.0.1)";
  EXPECT_TRUE(tarn.wait_for_output(warning, kTimeoutMs)) << tarn.output();
  ASSERT_TRUE(tarn.signal(SIGTERM));
  EXPECT_EQ(tarn.wait_for_exit(kTimeoutMs), 0);
  const std::string& out = tarn.read_all(kTimeoutMs);
  // A second search starting after the first match must find nothing, so the repeat request from
  // ann and the stop added no further warning.
  const std::size_t first = out.find("Token id 'ACCOUNTI' was taken");
  EXPECT_EQ(out.find("Token id 'ACCOUNTI' was taken", first + 1), std::string::npos)
      << "one warning for one collision: " << out;
}

}  // namespace
}  // namespace tarn
