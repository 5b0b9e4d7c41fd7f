/*
 * Exercises the console run of the program against a fake platform, along with the port and
 * address checks it relies on. ConsoleTest gives every call to start() the same FakePlatform and
 * RecordingLog, so each new TestServer reads whatever an earlier one stored, as a restart would.
 * answer() queues the console's input in the order the questions and the command loop consume it.
 * transcript() returns everything written, with colour changes shown as bracketed numbers. A run
 * ends when an answer uninstalls, when the queued input runs out, or when a check refuses to
 * start; each test then inspects the transcript, the exit code, the fake store and the platform's
 * counters.
 */
#include <memory>
#include <string>

#include <dlib/sockets.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "host/config_check.h"
#include "fakes/test_server.h"
#include "host/exit_codes.h"
#include "host/loopback_port.h"
#include "host/messages.h"
#include "host/port_answer.h"
#include "host/run_modes.h"

namespace tarn {
namespace {

// Counts occurrences of part, overlapping ones included, since each search resumes one past the
// last match: count("aaa", "aa") is 2. An empty part matches at every position, giving text.size()
// + 1.
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // A server over the shared fake platform, as a new start of the program builds it.
  std::unique_ptr<TestServer> start() { return std::make_unique<TestServer>(platform_, log_); }
  // The console run of a new start; its exit code.
  int run_new_start() {
    // The server must outlive run_console, which works on its local and core members.
    const auto server = start();
    return tarn::run_console(server->local, server->core, platform_, log_);
  }
  // Each line is one answer or command; once all are read, the console sees the end of input.
  void answer(std::initializer_list<const char*> lines) {
    for (const char* line : lines) platform_.fake_console.add_input(line);
  }
  std::string transcript() const { return platform_.fake_console.transcript(); }

  // Outlives every server built by start(), so stored state, busy ports and counters carry over
  // from one start to the next.
  tarn::FakePlatform platform_;
  RecordingLog log_;
};

TEST(PortAnswerTest, ReadsLikeAtoiButNeverWraps) {
  // valid combines the numeric range with the refused ports: 6667 parses fine but is refused,
  // while 0, 70000 and -5 are out of range. Leading blanks and a plus sign are read, reading stops
  // at the first non-digit ("  8080x" gives 8080), and text with no digits gives 0. Beyond the
  // 32-bit range the results here are 2147483648 and -2147483648, both invalid, where a wrapping
  // read would land on a valid port.
  const struct {
    const char* answer;
    int64_t value;
    bool valid;
  } cases[] = {
      {"80", 80, true},         {"  8080x", 8080, true}, {"+443", 443, true},
      {"6667", 6667, false},    {"0", 0, false},         {"70000", 70000, false},
      {"-5", -5, false},        {"abc", 0, false},       {"", 0, false},
      {"4294967376", 2147483648, false},  // glibc's atoi turns this into 80
      {"-99999999999999999999", -2147483648LL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(parse_port_answer(c.answer), c.value);
    EXPECT_EQ(is_valid_port(parse_port_answer(c.answer)), c.valid);
  }
}

TEST(ConfigCheckTest, RefusedPortsAndAddresses) {
  // is_allowed_port checks only the refused list, so 0, 70000 and -5 pass here; the range is left
  // to is_valid_port.
  for (int port : {1, 22, 6000, 6667, 6697}) EXPECT_FALSE(is_allowed_port(port)) << port;
  for (int port : {0, 80, 8080, 65535, 70000, -5}) EXPECT_TRUE(is_allowed_port(port)) << port;
  // In these cases only "anywhere" or exactly four dot-separated numbers up to 255 pass; a name, a
  // missing or extra part, surrounding blanks or a four-digit part is refused.
  const struct {
    const char* address;
    bool valid;
  } cases[] = {
      {"anywhere", true},    {"192.168.1.10", true}, {"0.0.0.0", true},
      {"255.255.255.255", true}, {"10.0.0", false},  {"server.example", false},
      {"999.1.1.1", false},  {"1.2.3.4.5.6", false}, {"", false},
      {" 1.2.3.4", false},   {"1.2.3.4 ", false},    {"1.2.3.0004", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_valid_address(c.address), c.valid);
  }
}

TEST_F(ConsoleTest, AsksUntilPortAndAddressAreValidThenServesAndUninstalls) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_NE(port, 0);
  const std::string port_text = std::to_string(port);
  answer({"6667", "0", "70000", "-5", "abc", "4294967376", port_text.c_str(),  // port
          "10.0.0", "server.example", "999.1.1.1", "1.2.3.4.5.6", "127.0.0.1",  // address
          "status", "", "UnInstall"});
  EXPECT_EQ(run_new_start(), kExitStopped);

  const std::string out = transcript();
  EXPECT_EQ(count(out, messages::kRefusedPortMessage), 1u) << out;
  EXPECT_EQ(count(out, messages::kOutOfRangeMessage), 5u) << out;
  EXPECT_EQ(count(out, messages::kPortQuestion), 7u);
  EXPECT_EQ(count(out, messages::kInvalidAddressMessage), 4u) << out;
  EXPECT_EQ(count(out, messages::kAddressQuestion), 5u);
  EXPECT_EQ(count(out, " unknown command\n"), 2u);
  // The serving banner must be followed straight away by the colour change back to normal.
  EXPECT_NE(out.find("[10] --> DO NOT CLOSE THIS WINDOWS TO KEEP SERVER ALIVE <--\n[15]"),
            std::string::npos);
  EXPECT_NE(out.find(" succeded.\n"), std::string::npos) << out;
  // Questions are yellow, and the normal colour returns before the empty line.
  EXPECT_NE(out.find(std::string("[14]") + messages::kPortQuestion + "\n> [15]\n"),
            std::string::npos);
  // Uninstalling removes every stored state from the fake platform.
  EXPECT_TRUE(platform_.states.empty());  // uninstalled
  EXPECT_EQ(platform_.closing_commands, 1);
}

TEST_F(ConsoleTest, EmptyAddressAnswerStoresTheAnyAddressMarker) {
  answer({std::to_string(testing_ports::free_loopback_port()).c_str(), ""});
  run_new_start();  // serves, then input ends in the command loop
  // Input running out in the command loop leaves exactly one wait for the stop, so the server did
  // serve.
  EXPECT_EQ(platform_.stop_waits, 1);
  const auto again = start();
  // A second start reads back what the first stored: the empty answer is kept as kAnyAddress, not
  // as an empty string.
  EXPECT_EQ(again->local.address(), tarn::kAnyAddress);
  EXPECT_TRUE(is_valid_port(again->local.port()));
}

TEST_F(ConsoleTest, StoredValidAnswersGoStraightToServing) {
  {
    // The block ends this server before the run, so only the saved store links it to the next
    // start.
    auto data = start();
    data->local.set_port(testing_ports::free_loopback_port());
    data->local.set_address("127.0.0.1");
    ASSERT_TRUE(data->local.save().is_ok());
  }
  answer({"uninstall"});
  run_new_start();
  const std::string out = transcript();
  EXPECT_EQ(out.find(messages::kPortQuestion), std::string::npos) << out;
  EXPECT_EQ(out.find(messages::kAddressQuestion), std::string::npos);
  EXPECT_NE(out.find("DO NOT CLOSE"), std::string::npos);
}

TEST_F(ConsoleTest, BusyStoredPortIsRefusedBeforeAnyQuestion) {
  for (const char* address : {"127.0.0.1", tarn::kAnyAddress}) {
    SCOPED_TRACE(address);
    // Clears the previous iteration's transcript so that the exact comparison below sees only this
    // run.
    platform_.fake_console.clear();
    {
      auto data = start();
      data->local.set_port(18123);
      data->local.set_address(address);
      ASSERT_TRUE(data->local.save().is_ok());
    }
    // The stored text is copied so the refusal can be shown to have written nothing.
    const std::string before = platform_.states.begin()->second;
    platform_.busy_ports["127.0.0.1:18123"] = true;
    EXPECT_EQ(run_new_start(), kExitCannotRun);
    // The whole transcript is only the in-use message wrapped in colour changes, so no question
    // came before it.
    EXPECT_EQ(transcript(), std::string("[15]\n[12]") + messages::kInUseMessage + "\n[15]");
    EXPECT_EQ(platform_.states.begin()->second, before);
  }
}

TEST_F(ConsoleTest, StartFailureKeepsThePoolAndAsksAgainNextTime) {
  // A real listener on a system-chosen loopback port, kept open through the run so that the
  // program's own start on that port fails.
  std::unique_ptr<dlib::listener> holder;
  ASSERT_EQ(dlib::create_listener(holder, 0, "127.0.0.1"), 0);
  {
    auto data = start();
    data->local.set_port(holder->get_listening_port());
    data->local.set_address("127.0.0.1");
    tarn::PoolTerms terms;
    terms.token_count = 5;
    // A pool with terms and one granted lease is stored with the configuration, to show that the
    // failure clears only the port and the address.
    ASSERT_TRUE(data->core.pool().install_terms(terms).is_ok());
    ASSERT_EQ(data->core.pool().acquire_lease({"held", "bob", "10.0.0.9", "PC1", "1.0"}).outcome,
              tarn::LeaseOutcome::kGranted);
    ASSERT_TRUE(data->local.save().is_ok());
  }
  // The failure reaches the log once, under the start-failure heading.
  EXPECT_EQ(run_new_start(), kExitBadConfiguration);
  ASSERT_EQ(log_.messages.size(), 1u);
  EXPECT_NE(log_.messages[0].find(messages::kStartFailureHeading), std::string::npos);

  const auto after = start();
  // -1 and an empty address are the unset values of a first start, so the next start asks again.
  EXPECT_EQ(after->local.port(), -1);
  EXPECT_EQ(after->local.address(), "");
  tarn::PoolSnapshot pool;
  ASSERT_TRUE(after->core.pool().snapshot(&pool, false).is_ok());
  EXPECT_EQ(pool.terms.token_count, 5);
  ASSERT_EQ(pool.leases.size(), 1u);
  EXPECT_STREQ(pool.leases[0].token_id, "held");
}

TEST_F(ConsoleTest, EndOfInputAtAQuestionEndsTheRunAndChangesNothing) {
  answer({"abc"});
  // "abc" is refused, and the next port question finds no input left; the run then exits with the
  // bad-configuration code.
  EXPECT_EQ(run_new_start(), kExitBadConfiguration);
  const std::string out = transcript();
  EXPECT_NE(out.find("Input ended"), std::string::npos) << out;
  const auto after = start();
  EXPECT_EQ(after->local.port(), -1);
  // No wait for a stop was made, so the server never served.
  EXPECT_EQ(platform_.stop_waits, 0);
}

// Another process holds the state, or the stored state cannot be read: the
// run refuses before anything else, naming the reason, and writes nothing.
TEST_F(ConsoleTest, UnusableStateRefusesToStartAndWritesNothing) {
  // Each case names, through a pointer to a member, the string of FakePlatform that carries the
  // failure reason.
  const struct {
    const char* name;
    std::string tarn::FakePlatform::*error;
    const char* reason;
  } cases[] = {
      {"held by another process", &tarn::FakePlatform::claim_error, "in use (pid 42)"},
      {"unreadable", &tarn::FakePlatform::read_error, "cannot read x: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh platform for each case, so the error set in one case cannot reach the next.
    tarn::FakePlatform platform;
    RecordingLog log;
    platform.states["tarn_token_pool"] = "real state";
    platform.*c.error = c.reason;
    // An answer is queued so that a port question, if asked, would not end the run at once; the
    // checks below show that none was asked.
    platform.fake_console.add_input("8080");
    {
      // The block ends the server before the counters are read, so anything written on teardown is
      // counted too.
      TestServer server(platform, log);
      EXPECT_EQ(tarn::run_console(server.local, server.core, platform, log), kExitCannotRun);
    }
    const std::string out = platform.fake_console.transcript();
    EXPECT_NE(out.find(std::string(messages::kStateUnusable) + " " + c.reason + "."),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find(messages::kPortQuestion), std::string::npos) << out;
    // writes stays 0 for the whole run, and the stored text below is unchanged.
    EXPECT_EQ(platform.writes, 0);
    platform.read_error.clear();
    EXPECT_EQ(platform.states["tarn_token_pool"], "real state");
    EXPECT_EQ(platform.closing_commands, 1);
  }
}

// The answers are saved as they are given; one that cannot be saved is used
// for this run, and the console says why it will be asked again.
TEST_F(ConsoleTest, AnAnswerThatCannotBeSavedIsServedAndTheConsoleSaysWhy) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_NE(port, 0);
  platform_.fail_writes_from = 2;  // the save at start works, the answers' do not
  answer({std::to_string(port).c_str(), "127.0.0.1"});
  run_new_start();  // serves, then input ends in the command loop

  const std::string out = transcript();
  // The line appears twice, once for the port answer and once for the address answer.
  EXPECT_EQ(count(out, "could not be stored, so the next start asks again: write failed on "
                       "request.\n"),
            2u)
      << out;
  EXPECT_EQ(platform_.stop_waits, 1);  // served on the answers all the same
  // With writes working again, a new start finds no valid port, so the answers never reached the
  // store.
  platform_.fail_writes_from = 0;
  EXPECT_FALSE(is_valid_port(start()->local.port()));
}

TEST_F(ConsoleTest, StoreFailureRefusesToStart) {
  platform_.fail_all_writes = true;
  // No answers are queued; the refusal comes from the first save, before any question.
  EXPECT_EQ(run_new_start(), kExitCannotRun);
  // The store's own reason stands between the two lines.
  EXPECT_EQ(transcript(), std::string("[15]\n[12]") + messages::kStoreFailureLine1 + "\n[15]" +
                              "write failed on request.\n" + messages::kStoreFailureLine2 + "\n");
  EXPECT_EQ(platform_.closing_commands, 1);
}

}  // namespace
}  // namespace tarn
