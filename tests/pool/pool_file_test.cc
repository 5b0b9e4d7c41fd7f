/*
 * Checks the pool file in three parts. parse_pool_file reads key = value lines into a PoolFile or
 * refuses with the name and line, read_pool_file refuses anything but a readable regular file, and
 * holds_pool says whether terms describe a pool. The last test installs parsed terms through
 * Pool::install_terms into the fake platform's store. It then decodes the saved bytes to show that
 * leases, port and address survive, and that a failed write is reported.
 */
#include "pool/pool_file.h"

#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/pool.h"
#include "pool/state_codec.h"

namespace tarn {
namespace {

// Key of the store shared by every StoredPool on one platform, and the key the saved bytes are
// read back under.
constexpr const char kKeyId[] = "tarn_token_pool";

// A pool over the fake platform's store, loaded as a server loads it.
struct StoredPool {
  // A later StoredPool on the same platform loads what an earlier one saved, which the install
  // test uses to stand for a server restart.
  explicit StoredPool(tarn::FakePlatform& platform)
      : state(platform.open_state_store(kKeyId)), store(*state, log), pool(store, platform) {
    EXPECT_TRUE(state->claim().is_ok());
    EXPECT_TRUE(store.load().is_ok());
  }
  // Returns the terms the pool currently holds, read through a snapshot, so holds_pool can be
  // checked on them.
  tarn::PoolTerms terms() {
    tarn::PoolSnapshot snapshot;
    EXPECT_TRUE(pool.snapshot(&snapshot, false).is_ok());
    return snapshot.terms;
  }

  RecordingLog log;
  std::unique_ptr<tarn::StateStore> state;
  tarn::EmbeddedStore store;
  tarn::Pool pool;
};

TEST(PoolFileTest, ParsesOrRefusesNamingTheLine) {
  struct Case {
    const char* text;
    const char* error;  // null: parses
    int32_t tokens = 0;
    int64_t maintenance = 0;
    const char* version = "";
    const char* definition = "";
  };
  // Dates become seconds since 1970-01-01 at midnight: 2030-12-31 is day 22279, and 22279 × 86400
  // = 1924905600. 2038-01-20 gives 2147558400, past the largest 32-bit value. 2100-02-29 is
  // refused because 2100 is not a leap year, while 2000-02-29 is accepted.
  const Case cases[] = {
      {"tokens = 5\nmaintenance = 2030-12-31\n", nullptr, 5, 1924905600, "", ""},
      {"# comment\n\n  tokens=0  \r\n\tmaintenance =1970-01-01\nversion = 2.1 b\n"
       "definition = a = b # not a comment |%\n",
       nullptr, 0, 0, "2.1 b", "a = b # not a comment |%"},
      {"tokens = 2147483647\nmaintenance = 2000-02-29\nversion =\n", nullptr, 2147483647,
       951782400, "", ""},
      {"maintenance = 9999-12-31\ntokens = 1", nullptr, 1, 253402214400, "", ""},
      {"tokens = 5\nmaintenance = 2038-01-20\n", nullptr, 5, 2147558400, "", ""},
      {"tokens = 5\nfoo = 1\n", "demo.pool:2: unknown key 'foo'"},
      {"tokens = 5x\n", "demo.pool:1: bad number '5x' (expected a count from 0 to 2147483647)"},
      {"tokens =\n", "demo.pool:1: bad number '' (expected a count from 0 to 2147483647)"},
      {"tokens = 2147483648\n",
       "demo.pool:1: bad number '2147483648' (expected a count from 0 to 2147483647)"},
      {"\n\ntokens = -3\n", "demo.pool:3: negative token count '-3'"},
      {"tokens = 1\nmaintenance = 2100-02-29\n",
       "demo.pool:2: bad date '2100-02-29' (expected YYYY-MM-DD, from 1970-01-01)"},
      {"tokens = 1\nmaintenance = 2030-13-01\n",
       "demo.pool:2: bad date '2030-13-01' (expected YYYY-MM-DD, from 1970-01-01)"},
      {"tokens = 1\nmaintenance = 1969-12-31\n",
       "demo.pool:2: bad date '1969-12-31' (expected YYYY-MM-DD, from 1970-01-01)"},
      {"tokens = 1\nmaintenance = 2030-1-1\n",
       "demo.pool:2: bad date '2030-1-1' (expected YYYY-MM-DD, from 1970-01-01)"},
      {"tokens 5\n", "demo.pool:1: expected 'key = value'"},
      {"= 5\n", "demo.pool:1: missing key before '='"},
      {"tokens = 1\n# again\ntokens = 2\n", "demo.pool:3: 'tokens' given again (first on line 1)"},
      {"Tokens = 1\n", "demo.pool:1: unknown key 'Tokens'"},
      {"maintenance = 2030-12-31\n", "demo.pool: no 'tokens' line"},
      {"tokens = 1\n", "demo.pool: no 'maintenance' line"},
      {"", "demo.pool: no 'tokens' line"},
      {"\xEF\xBB\xBFtokens = 2\nmaintenance = 2030-12-31\n", nullptr, 2, 1924905600, "", ""},
      {"tokens = 1\ncol\x1b[2J = 1\n", "demo.pool:2: unknown key 'col\\x1B[2J'"},
  };
  // Rules the cases fix: values are trimmed but keep inner blanks, and a '#' inside a value is
  // text. Keys are case-sensitive, and a repeated key names the line where it first appeared. The
  // last line needs no newline, and a missing 'tokens' line is reported before a missing
  // 'maintenance' line. A control byte in a bad key is written escaped as \x1B in the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tarn::PoolFile pool;
    // A value no successful parse leaves, so a refused text is shown to leave the output
    // untouched.
    pool.token_count = -99;
    std::string error;
    const bool parsed = tarn::parse_pool_file("demo.pool", c.text, &pool, &error);
    if (c.error) {
      EXPECT_FALSE(parsed);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(pool.token_count, -99);
      continue;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(pool.token_count, c.tokens);
    EXPECT_EQ(pool.maintenance_until, c.maintenance);
    EXPECT_EQ(pool.required_app_version, c.version);
    EXPECT_EQ(pool.definition_text, c.definition);
  }
}

// A directory gives 'cannot be read', like a missing path, while a device gives 'not a regular
// file'.
TEST(PoolFileTest, FilesThatAreNoPoolFilesAreRefusedWithoutThrowing) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/", "/: cannot be read"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {"/no/such/file", "/no/such/file: cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    tarn::PoolFile pool;
    std::string error;
    EXPECT_FALSE(tarn::read_pool_file(c.path, &pool, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(PoolFileTest, NulByteIsRefusedNamingItsLine) {
  using namespace std::string_literals;
  for (const std::string& text : {"tokens = 1\ndefinition = a\0b\nmaintenance = 2030-12-31\n"s,
                                  "tokens = 1\nversion = 5\0\nmaintenance = 2030-12-31\n"s,
                                  "tokens = 1\n\0# comment\nmaintenance = 2030-12-31\n"s}) {
    SCOPED_TRACE(text);
    tarn::PoolFile pool;
    std::string error;
    EXPECT_FALSE(tarn::parse_pool_file("demo.pool", text, &pool, &error));
    EXPECT_EQ(error, "demo.pool:2: NUL byte in the line");
  }
}

TEST(PoolFileTest, FifoIsRefusedWithoutWaitingForAWriter) {
  testing_process::TempDir dir;
  const std::string fifo = (dir.path() / "pool.fifo").string();
  // mkfifo returning 0 means the pipe exists; with no writer, a read that opened it would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  tarn::PoolFile pool;
  std::string error;
  EXPECT_FALSE(tarn::read_pool_file(fifo, &pool, &error));  // would block without a writer
  EXPECT_EQ(error, fifo + ": not a regular file");
}

// Reads the example shipped in the source tree, so editing that file can break this test; the date
// is kept as written, beside its seconds.
TEST(PoolFileTest, ShippedDemoPoolParses) {
  tarn::PoolFile pool;
  std::string error;
  ASSERT_TRUE(tarn::read_pool_file(TARN_SOURCE_DIR "/examples/demo.pool", &pool, &error)) << error;
  EXPECT_EQ(pool.token_count, 5);
  EXPECT_EQ(pool.maintenance_date, "2030-12-31");
  EXPECT_EQ(pool.required_app_version, "");

  EXPECT_FALSE(tarn::read_pool_file("/nonexistent/x.pool", &pool, &error));
  EXPECT_EQ(error, "/nonexistent/x.pool: cannot be read");
}

// A pool is held once a capacity, a maintenance date or a definition text is
// set; a required version alone is no pool.
TEST(PoolFileTest, HoldsPoolOnceCapacityDateOrDefinitionIsSet) {
  struct Case {
    const char* name;
    int32_t tokens;
    int64_t maintenance;
    const char* version;
    const char* definition;
    bool holds;
  };
  // A non-zero capacity holds a pool here, -1 included; only the all-zero, all-empty terms and
  // version-only terms do not.
  const Case cases[] = {
      {"nothing set", 0, 0, "", "", false},
      {"version only", 0, 0, "2.1", "", false},
      {"capacity", 3, 0, "", "", true},
      {"negative capacity", -1, 0, "", "", true},
      {"maintenance date", 0, 1924905600, "", "", true},
      {"definition text", 0, 0, "", "D", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::PoolTerms terms;
    terms.token_count = c.tokens;
    terms.maintenance_until = c.maintenance;
    terms.required_app_version = c.version;
    terms.definition_text = c.definition;
    EXPECT_EQ(tarn::holds_pool(terms), c.holds);
  }
}

// Installing replaces the four pool values and nothing else: leases, port
// and address survive into the saved state.
TEST(PoolFileTest, InstallKeepsLeasesPortAndAddressAndSaves) {
  // One fake platform outlives both StoredPools, so the state the first saves is what the second
  // loads.
  tarn::FakePlatform platform;
  {
    StoredPool stored(platform);
    EXPECT_FALSE(tarn::holds_pool(stored.terms()));
    // Edits the stored state directly to give it a capacity of 1 and one lease named held, which
    // the install must keep.
    const auto hold_one = [](tarn::PoolState& state) {
      state.terms.token_count = 1;
      state.leases.push_back(TokenRecord(4, 0, "held", 2, "l", "ip", 1, 2, "pc", "v"));
      return true;
    };
    uint64_t ticket = 0;
    ASSERT_TRUE(stored.store.update(hold_one, &ticket).is_ok());
    ASSERT_TRUE(stored.store.save_listening(8080, "127.0.0.1").is_ok());
  }
  tarn::PoolFile pool;
  std::string error;
  // version keeps 3.0 and definition keeps D|x as written; these, with tokens and the date, are
  // the four values the install replaces.
  ASSERT_TRUE(tarn::parse_pool_file(
      "p", "tokens = 9\nmaintenance = 2030-12-31\nversion = 3.0\ndefinition = D|x\n", &pool,
      &error));
  {
    StoredPool stored(platform);
    ASSERT_TRUE(stored.pool.install_terms(tarn::terms_of(pool)).is_ok());
    EXPECT_TRUE(tarn::holds_pool(stored.terms()));
  }
  tarn::StoredState loaded;
  // Decoded from the raw bytes the platform holds rather than through a pool, so this checks what
  // was actually written.
  ASSERT_TRUE(tarn::decode_state(platform.states[kKeyId], &loaded));
  EXPECT_EQ(loaded.pool.terms.token_count, 9);
  EXPECT_EQ(loaded.pool.terms.maintenance_until, 1924905600);
  EXPECT_EQ(loaded.pool.terms.required_app_version, "3.0");
  EXPECT_EQ(loaded.pool.terms.definition_text, "D|x");
  EXPECT_EQ(loaded.port, 8080);
  EXPECT_EQ(loaded.host_address, "127.0.0.1");
  ASSERT_EQ(loaded.pool.leases.size(), 1u);
  EXPECT_STREQ(loaded.pool.leases[0].token_id, "held");

  // A third pool loads the saved state; with the next write set to fail, the install reports an
  // error instead of success.
  StoredPool again(platform);
  platform.fail_next_write = true;
  EXPECT_FALSE(again.pool.install_terms(tarn::terms_of(pool)).is_ok());
}

}  // namespace
}  // namespace tarn
