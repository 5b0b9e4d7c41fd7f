// The configure command of the program, run as an administrator runs it
// before starting the service, on a state directory of its own. POSIX only.
#include <stdio.h>
#include <sys/wait.h>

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

// What a configure run may change and what it must keep.
struct Stored {
  // Port read back from the state; -1 means no port is stored, as the last case of the first test
  // expects after a run that gave only --address.
  int32_t port;
  // The text "anywhere" stands for every address: the expected results use it after an empty
  // --address, or after --port alone when no address was stored.
  std::string address;
  // Pool size taken from the terms; store() writes 5 or 3, and every expected result requires
  // configure to leave that value alone.
  int32_t tokens;
  // Only the number of leases is compared; store() always writes exactly one, so any result other
  // than 1 means configure touched the leases.
  std::size_t leases;
  // Compares all four fields, so one EXPECT_EQ catches a change to the pool or the leases as well
  // as a wrong port or address.
  bool operator==(const Stored& o) const {
    return port == o.port && address == o.address && tokens == o.tokens && leases == o.leases;
  }
};

std::ostream& operator<<(std::ostream& out, const Stored& s) {
  return out << "port " << s.port << ", address '" << s.address << "', " << s.tokens
             << " tokens, " << s.leases << " leases";
}

class ConfigureTest : public ::testing::Test {
 protected:
  // Stops the test before any state is written if the temporary directory has no root path.
  void SetUp() override { ASSERT_FALSE(dir.root().empty()); }

  // Stores a configuration with a pool of `tokens` and one lease held, as
  // earlier runs would; port -1 and an empty address store none.
  void store(int32_t port, const std::string& address, int32_t tokens) {
    tarn::StoredState state;
    state.port = port;
    state.host_address = address;
    state.pool.terms.token_count = tokens;
    // The tests read back only the lease count, so the values inside this record matter only in
    // that the record exists.
    state.pool.leases.push_back(TokenRecord(4, 0, "held", 2, "l", "ip", 1, 2, "pc", "v"));
    // Writes the whole encoded state under the key that stored() reads, so each call replaces
    // whatever an earlier case or run left there.
    ASSERT_TRUE(
        platform.open_state_store("tarn_token_pool")->write(tarn::encode_state(state)).is_ok());
  }
  Stored stored() {
    std::string value;
    // EXPECT rather than ASSERT: gtest's ASSERT macros work only in functions that return void,
    // and this one returns a Stored.
    EXPECT_TRUE(platform.open_state_store("tarn_token_pool")->read(&value).is_ok());
    tarn::StoredState state;
    tarn::decode_state(value, &state);
    return {state.port, state.host_address, state.pool.terms.token_count,
            state.pool.leases.size()};
  }

  // Members are constructed in declaration order, so dir exists before platform.
  TempStateDir dir;
  tarn::PosixPlatform platform;
  RecordingLog log;
};

TEST_F(ConfigureTest, StoresTheAnswersKeepingPoolAndLeasesWithoutServing) {
  // The stored port must not answer, or configure would be refused.
  const testing_ports::SilentPort silent;
  // Stored before every case: configure checks whether a server answers on the stored port, and
  // this one is expected to find none.
  const int quiet = silent.port();
  ASSERT_GT(quiet, 0);
  struct Case {
    const char* name;
    int32_t port;          // stored before
    const char* address;   // stored before
    std::string arguments;
    // Every case expects 5 tokens and 1 lease, the values store() wrote, so only the port and the
    // address may change.
    Stored after;
    // Only a substring of the output, found anywhere in it.
    const char* says;
  };
  const Case cases[] = {
      {"port and address", quiet, "anywhere", "configure --port 9090 --address 127.0.0.2",
       {9090, "127.0.0.2", 5, 1}, "Stored port 9090 and address 127.0.0.2."},
      {"empty address means every address", quiet, "127.0.0.2",
       "configure --port 9090 --address ''", {9090, "anywhere", 5, 1}, "address anywhere"},
      {"port alone keeps the stored address", quiet, "127.0.0.2", "configure --port 9091",
       {9091, "127.0.0.2", 5, 1}, "Stored port 9091 and address 127.0.0.2."},
      {"port alone with no address stored means every address", -1, "",
       "configure --port 9092", {9092, "anywhere", 5, 1}, "address anywhere"},
      {"address alone with no port stored", -1, "", "configure --address 10.1.2.3",
       {-1, "10.1.2.3", 5, 1}, "no port is stored yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the state first, so no case depends on what the previous run stored.
    store(c.port, c.address, 5);
    const ProgramRun run = run_tarn(c.arguments);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(stored(), c.after);
  }
}

TEST_F(ConfigureTest, RefusalsLeaveTheStoredStateAsItWas) {
  // Port 0 lets the system choose a free port; while this listener lives, busy_port has a server
  // answering on it.
  std::unique_ptr<dlib::listener> server;
  ASSERT_EQ(dlib::create_listener(server, 0, "127.0.0.1"), 0);
  const int busy_port = server->get_listening_port();
  const testing_ports::SilentPort silent;
  const int quiet = silent.port();
  ASSERT_GT(quiet, 0);

  struct Case {
    const char* name;
    int32_t port;  // stored before
    std::string arguments;
    // Argument errors must exit with 2; only the last case, a server on the stored port, expects
    // 1.
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {"refused port", quiet, "configure --port 6667", 2, "reserved for another service"},
      {"port out of range", quiet, "configure --port 65536", 2, "from 1 to 65535"},
      {"letters after the port", quiet, "configure --port 18094x", 2, "from 1 to 65535"},
      {"words after the port", quiet, "configure --port '18094 junk'", 2, "from 1 to 65535"},
      {"a fraction", quiet, "configure --port 18094.9", 2, "from 1 to 65535"},
      {"a sign", quiet, "configure --port +18094", 2, "from 1 to 65535"},
      {"an empty port", quiet, "configure --port ''", 2, "from 1 to 65535"},
      {"bad address", quiet, "configure --port 9090 --address 10.0.0", 2, "not an IPv4 address"},
      {"nothing to store", quiet, "configure", 2, "configure needs --port or --address"},
      {"with a pool file", quiet, "configure --install-pool x.pool", 2,
       "configure takes only --port and --address"},
      {"unknown option", quiet, "configure --colour red", 2, "unknown or incomplete option"},
      {"a server answers on the stored port", busy_port, "configure --port 9090", 1,
       "a server answers on the stored port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state is read back rather than built by hand, so the comparison after the run checks
    // exactly what was stored.
    store(c.port, "127.0.0.1", 3);
    const Stored before = stored();
    const ProgramRun run = run_tarn(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    // A refused run must leave every field as it was, including the port and the address.
    EXPECT_EQ(stored(), before);
  }
}

}  // namespace
}  // namespace tarn
