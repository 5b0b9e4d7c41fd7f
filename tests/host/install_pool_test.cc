// The --install-pool option of the program, run as an operator runs it, on a
// state directory of its own. POSIX only.
#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <string>

#include <dlib/sockets.h>
#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "fakes/program_run.h"
#include "host/loopback_port.h"
#include "pool/state_codec.h"
#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

class InstallPoolTest : public ::testing::Test {
 protected:
  // An empty root would make write_pool's paths start at "/", so the fixture stops first.
  void SetUp() override { ASSERT_FALSE(dir.root().empty()); }

  std::string write_pool(const std::string& name, const std::string& text) {
    const std::string path = dir.root() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << text;
    return path;
  }
  // The raw stored text, so that a test can compare it byte for byte before and after a run.
  std::string stored() {
    std::string value;
    EXPECT_TRUE(platform.open_state_store("tarn_token_pool")->read(&value).is_ok());
    return value;
  }
  // Stores a configuration (and optionally a pool) as an earlier run would.
  void store(int32_t port, const std::string& address, int32_t tokens) {
    tarn::StoredState state;
    state.port = port;
    state.host_address = address;
    state.pool.terms.token_count = tokens;
    // Every stored state carries one lease, "held", so a test can check that leases survive.
    state.pool.leases.push_back(TokenRecord(4, 0, "held", 2, "l", "ip", 1, 2, "pc", "v"));
    // Writes through the real POSIX store that the program reads, under the same key.
    ASSERT_TRUE(
        platform.open_state_store("tarn_token_pool")->write(tarn::encode_state(state)).is_ok());
  }

  TempStateDir dir;
  tarn::PosixPlatform platform;
  RecordingLog log;
};

TEST_F(InstallPoolTest, InstallsKeepingLeasesAndConfigurationAndConfirmsInOneLine) {
  // The stored port must not answer, or the install would be refused.
  const testing_ports::SilentPort silent;
  ASSERT_GT(silent.port(), 0);
  // A token count of 0 is stored here; after the install the terms come from the demo file.
  store(silent.port(), "127.0.0.2", 0);
  const ProgramRun run = run_tarn("--install-pool " TARN_SOURCE_DIR "/examples/demo.pool");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The first newline is the last byte, so the output is one line. An empty output would also
  // pass, since size() - 1 wraps to npos, which is why the next check follows.
  EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
  EXPECT_EQ(run.output.rfind("Installed the pool of ", 0), 0u) << run.output;

  tarn::StoredState loaded;
  ASSERT_TRUE(tarn::decode_state(stored(), &loaded));
  // The terms are replaced, while the lease, port and address stored before are kept.
  EXPECT_EQ(loaded.pool.terms.token_count, 5);
  EXPECT_EQ(loaded.pool.terms.maintenance_until, 1924905600);  // 2030-12-31 00:00:00 UTC
  EXPECT_EQ(loaded.port, silent.port());
  EXPECT_EQ(loaded.host_address, "127.0.0.2");
  EXPECT_EQ(loaded.pool.leases.size(), 1u);
}

// The texts of a pool file and its name reach the terminal as printable
// text: an escape sequence in them is shown, never sent.
TEST_F(InstallPoolTest, EscapeSequencesFromThePoolFileAreShownNotSent) {
  store(8080, "127.0.0.2", 0);
  const std::string escape = "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m";
  // The same bytes go into the name, a value and the definition of a good file and into the only
  // line of a bad one, so both the report of an install and the report of a fault are checked.
  const std::string good = write_pool("good" + escape + ".pool",
                                      "tokens = 2\nmaintenance = 2031-01-01\nversion = 5" + escape +
                                          "\ndefinition = " + escape + "\n");
  const std::string bad = write_pool("bad.pool", "tokens = 2" + escape + "\n");
  for (const std::string& file : {good, bad}) {
    SCOPED_TRACE(file);
    const ProgramRun run = run_tarn("--install-pool '" + file + "'");
    // The expected form shows a control byte as a backslash, an x and two upper-case hex digits.
    EXPECT_NE(run.output.find("\\x1B]0;owned\\x07"), std::string::npos) << run.output;
    // Every output byte must be a newline or printable ASCII from 0x20 to 0x7e, so the bytes above
    // 0x7f in the input must come out escaped too.
    for (const char c : run.output) {
      const unsigned char byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\n' || (byte >= 0x20 && byte < 0x7f)) << static_cast<int>(byte);
    }
  }
}

TEST_F(InstallPoolTest, RefusalsLeaveTheStoredStateAsItWas) {
  std::unique_ptr<dlib::listener> server;
  // A real listener on loopback, whose port answers, unlike quiet, which SilentPort binds without
  // listening.
  ASSERT_EQ(dlib::create_listener(server, 0, "127.0.0.1"), 0);
  const int busy_port = server->get_listening_port();
  const testing_ports::SilentPort silent;
  const int quiet = silent.port();
  ASSERT_GT(quiet, 0);
  const std::string good = write_pool("good.pool", "tokens = 9\nmaintenance = 2031-01-01\n");
  const std::string colour =
      write_pool("colour.pool", "tokens = 9\nmaintenance = 2031-01-01\ncolour = red\n");
  const std::string negative = write_pool("negative.pool", "tokens = -1\n");

  struct Case {
    const char* name;
    int32_t port;
    const char* address;
    int32_t tokens;
    std::string arguments;
    int exit_code;
    const char* says;
  };
  // A stored port that answers refuses the install whether the stored address is "anywhere" or
  // 127.0.0.1. With --if-no-pool and a stored pool of 3 tokens, the run exits 0 saying "already
  // stored". File faults name the file and, where there is one, the line.
  const Case cases[] = {
      {"unknown key", quiet, "anywhere", 0,
       "--install-pool " + colour, 1, "colour.pool:3: unknown key 'colour'"},
      {"negative count", quiet, "anywhere", 0,
       "--install-pool " + negative, 1, "negative.pool:1: negative token count"},
      {"server answers on the stored port (any address)", busy_port, "anywhere", 0,
       "--install-pool " + good, 1, "a server answers on the stored port"},
      {"server answers on the stored port and address", busy_port, "127.0.0.1", 0,
       "--install-pool " + good, 1, "a server answers on the stored port"},
      {"a pool is stored and only a missing one is installed", quiet, "anywhere", 3,
       "--install-pool " + good + " --if-no-pool", 0, "already stored"},
      {"missing file", quiet, "anywhere", 0, "--install-pool " + dir.root() + "/none.pool", 1,
       "none.pool: cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case stores its own state first, since all cases share one store.
    store(c.port, c.address, c.tokens);
    const std::string before = stored();
    const ProgramRun run = run_tarn(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // Every case, the successful --if-no-pool one included, leaves the raw stored text unchanged.
    EXPECT_EQ(stored(), before);
  }
}

}  // namespace
}  // namespace tarn
