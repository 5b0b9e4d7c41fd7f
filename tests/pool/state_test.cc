/*
 * Checks that a pool's stored state comes back unchanged after it is written through an embedded
 * store and read by a freshly opened one. It pins the exact text and byte form of a sample state
 * and shows which stored values the loader accepts, repairs or refuses. The StateTest fixture
 * opens a new store handle over the fake platform's in-memory value for every save or load, so
 * each load sees only what earlier writes left there. States are compared field by field through
 * expect_same_state and expect_same_record, and raw bytes are reached directly through the fake's
 * map.
 */
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "pool/embedded_store.h"
#include "pool/state_codec.h"
#include "pool/state_text.h"
#include "pool/state_value.h"

namespace tarn {
namespace {

// Writes each byte as two lowercase hex digits. Iterating as unsigned char keeps bytes above 127
// from sign-extending into longer output, and the three-char buffer holds the two digits plus the
// terminator.
std::string to_hex(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// Compares every record field; token_id is a character array, so it is compared as a C string up
// to its terminator.
void expect_same_record(const TokenRecord& want, const TokenRecord& got) {
  EXPECT_EQ(got.token_type, want.token_type);
  EXPECT_EQ(got.maintenance_day, want.maintenance_day);
  EXPECT_STREQ(got.token_id, want.token_id);
  EXPECT_EQ(got.lease_hours, want.lease_hours);
  EXPECT_EQ(got.login, want.login);
  EXPECT_EQ(got.ip, want.ip);
  EXPECT_EQ(got.start_time, want.start_time);
  EXPECT_EQ(got.expire_time, want.expire_time);
  EXPECT_EQ(got.computer, want.computer);
  EXPECT_EQ(got.app_version, want.app_version);
}

void expect_same_state(const tarn::StoredState& want, const tarn::StoredState& got) {
  EXPECT_EQ(got.pool.terms.token_count, want.pool.terms.token_count);
  EXPECT_EQ(got.pool.terms.definition_text, want.pool.terms.definition_text);
  EXPECT_EQ(got.pool.terms.maintenance_until, want.pool.terms.maintenance_until);
  EXPECT_EQ(got.port, want.port);
  EXPECT_EQ(got.pool.state_flag, want.pool.state_flag);
  EXPECT_EQ(got.pool.terms.required_app_version, want.pool.terms.required_app_version);
  EXPECT_EQ(got.host_address, want.host_address);
  // On a size mismatch this ASSERT ends only this helper, so the loop never indexes past the
  // shorter list while the calling test goes on.
  ASSERT_EQ(got.pool.leases.size(), want.pool.leases.size());
  for (std::size_t i = 0; i < want.pool.leases.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    expect_same_record(want.pool.leases[i], got.pool.leases[i]);
  }
}

// The key under which the fake platform keeps the value. open_state_store and the states map both
// use it, so stored() sees exactly what the stores wrote.
constexpr const char kKeyId[] = "tarn_token_pool";

// Saves and loads states through the embedded store over the fake platform's
// in-memory value, as a server does across a restart.
class StateTest : public ::testing::Test {
 protected:
  // A store of the value, loaded as a server loads it at start.
  std::unique_ptr<tarn::EmbeddedStore> open_store() {
    // Each store keeps a reference to its handle, so handles_ owns every handle for the fixture's
    // lifetime. Holding them as unique_ptr keeps each handle in place when the vector grows.
    handles_.push_back(platform.open_state_store(kKeyId));
    auto store = std::make_unique<tarn::EmbeddedStore>(*handles_.back(), log);
    EXPECT_TRUE(store->load().is_ok());
    return store;
  }
  // Makes `state` the whole state of `store`; the result of the write.
  static tarn::Status put(tarn::EmbeddedStore& store, const tarn::StoredState& state) {
    uint64_t ticket = 0;
    // The callback replaces the whole pool and returns true to ask for the change to be written;
    // the ticket is an out value the test ignores. Port and host are saved afterwards, and only if
    // the pool write succeeded.
    const tarn::Status changed = store.update(
        [&](tarn::PoolState& pool) {
          pool = state.pool;
          return true;
        },
        &ticket);
    if (!changed.is_ok()) return changed;
    return store.save_listening(state.port, state.host_address);
  }
  void save(const tarn::StoredState& state) { ASSERT_TRUE(put(*open_store(), state).is_ok()); }
  // What a freshly started store holds.
  tarn::StoredState load() {
    const auto store = open_store();
    tarn::StoredState state;
    // Copies the loaded pool out and returns false, so the update writes nothing and loading
    // cannot change the stored value.
    const auto copy = [&](tarn::PoolState& pool) {
      state.pool = pool;
      return false;  // nothing to store
    };
    uint64_t ticket = 0;
    EXPECT_TRUE(store->update(copy, &ticket).is_ok());
    std::tie(state.port, state.host_address) = store->listening();
    return state;
  }
  // operator[] creates an empty entry when none exists, so this also serves to plant a raw value
  // before a load.
  std::string& stored() { return platform.states[kKeyId]; }

  tarn::FakePlatform platform;
  RecordingLog log;

 private:
  std::vector<std::unique_ptr<tarn::StateStore>> handles_;
};

// Two records, one login holding "|", a maintenance date after 2038. The
// value's bytes depend on the digest prefix and the scramble constants; if
// this test fails, every state already stored would be unreadable.
TEST_F(StateTest, GoldenValueSavesToKnownBytesAndLoadsBackEqual) {
  tarn::StoredState state;
  state.pool.terms.token_count = 5;
  state.pool.terms.definition_text = "Demo pool";
  state.pool.terms.maintenance_until = 4102444800;  // 2100-01-01
  state.port = 8080;
  state.pool.state_flag = true;
  state.pool.terms.required_app_version = "2.1";
  state.host_address = "anywhere";
  state.pool.leases.push_back(TokenRecord(4, state.pool.terms.maintenance_until, "alpha", 2,
                                          "ann|lee", "10.0.0.7", 1700000000, 1700007200, "WS-01",
                                          "2.1"));
  state.pool.leases.push_back(TokenRecord(4, state.pool.terms.maintenance_until, "b-2", 2, "bob",
                                          "10.0.0.8", 1700000100, 1700007300, "WS-02", "2.1"));

  // Field order is count, definition, maintenance date, port, record count, then ten fields per
  // record, then flag, required version and host. token_type, maintenance_day and lease_hours are
  // each written one higher: 4 becomes 5, 2 becomes 3, and the day 47482 (4102444800 / 86400)
  // becomes 47483. A | inside a login becomes %7C, and the true flag is T.
  EXPECT_EQ(tarn::format_state_text(state),
            "5|Demo pool|4102444800|8080|2"
            "|5|47483|alpha|3|ann%7Clee|10.0.0.7|1700000000|1700007200|WS-01|2.1"
            "|5|47483|b-2|3|bob|10.0.0.8|1700000100|1700007300|WS-02|2.1"
            "|T|2.1|anywhere");
  save(state);
  EXPECT_EQ(to_hex(stored()),
            "4120326932672b7a202623263438343260262d7e2325693f6a3e3b632c2f262323363e74"
            "4167727339667c7f61763335312c2f2c212a3f3c753e33382d66256824723f3f313a2c60"
            "787a63786c7634786070753d225163696c7a3230332a39243f39773932322f2c29262320"
            "3d763633312e2b2822203f3c7551502d2d2b6b263f3f773d7936282821256f7220387b37"
            "7d7c747a69233f223928332e25662623213e3b3835332f2c652724203d3a3733322e2b64"
            "4241223c3b7a312e2c66436823203a74646c666b71736175");
  // The codec's own encoding must equal what the store wrote, so the store adds nothing of its own
  // around the value.
  EXPECT_EQ(tarn::encode_state(state), stored());

  // Both ways back are checked: a fresh store's load and a direct decode of the same bytes.
  expect_same_state(state, load());
  tarn::StoredState decoded;
  ASSERT_TRUE(tarn::decode_state(stored(), &decoded));
  expect_same_state(state, decoded);
}

TEST_F(StateTest, EmptyPoolIsCountFollowedDirectlyByTheFlag) {
  // With no records, the record count 0 is followed at once by the flag F. The unset port is -1
  // and every text is empty.
  EXPECT_EQ(tarn::format_state_text(tarn::StoredState()), "0||0|-1|0|F||");
  // A store with nothing stored starts from the same empty state.
  EXPECT_EQ(tarn::format_state_text(load()), "0||0|-1|0|F||");
}

// Every text survives, whatever bytes it holds: separators, the escape
// character, text that looks escaped, line feeds, bytes above 127.
TEST_F(StateTest, AnyTextSurvivesSaveAndLoad) {
  tarn::StoredState state;
  state.pool.terms.token_count = 3;
  state.pool.terms.definition_text = "100% | done %7C %25 %";
  state.pool.terms.required_app_version = "v|1\n";
  state.host_address = "|";
  // The text fields hold separators, percent signs, look-alike escapes, CR/LF and bytes that are
  // not valid UTF-8; each must come back byte for byte.
  state.pool.leases.push_back(TokenRecord(4, 0, "%|%7C", 2, "l\xc3\xa9on|\xff", "", 1, 2,
                                          "pc\r\nname", "%2"));
  save(state);
  expect_same_state(state, load());
}

// A line feed meets its own scramble byte once in every 32 positions, so a
// login of 32 line feeds puts a zero byte into the value. It must survive.
TEST_F(StateTest, ValueWithZeroByteLoadsWhole) {
  tarn::StoredState state;
  state.pool.terms.token_count = 1;
  state.pool.leases.push_back(
      TokenRecord(4, 0, "nl", 2, std::string(32, '\n'), "ip", 10, 20, "pc", "v"));
  save(state);
  // Confirms the zero byte really is in the stored value, so the load below proves that a value is
  // not cut at its first NUL.
  ASSERT_NE(stored().find('\0'), std::string::npos);
  expect_same_state(state, load());
}

TEST_F(StateTest, FailedWriteReportsFalseAndKeepsTheOldValue) {
  const auto store = open_store();
  tarn::StoredState state;
  state.pool.terms.token_count = 1;
  ASSERT_TRUE(put(*store, state).is_ok());
  const std::string before = stored();
  state.pool.terms.token_count = 2;
  // Makes the second put fail; the stored bytes must still be those of the first put.
  platform.fail_next_write = true;
  EXPECT_FALSE(put(*store, state).is_ok());
  EXPECT_EQ(stored(), before);
}

TEST_F(StateTest, DeleteRemovesTheValueAndReportsWhetherThereWasOne) {
  const auto store = open_store();
  // A value must exist first so the first remove has something to delete. The second remove fails
  // because nothing is left, and the fake then reports the key as not found.
  ASSERT_TRUE(store->save_state().is_ok());
  EXPECT_TRUE(store->remove().is_ok());
  EXPECT_EQ(platform.states.count(kKeyId), 0u);
  EXPECT_FALSE(store->remove().is_ok());
  std::string value;
  EXPECT_TRUE(platform.read_state(kKeyId, &value).is_not_found());
}

// Each stored value is decoded, and loaded by a freshly started store; a
// refused value leaves the defaults (capacity 0, no records, port -1), and the
// store keeps it aside.
TEST_F(StateTest, LoaderAcceptsOrRefusesEachValueShape) {
  // The record stores token type, day and hours one higher than their loaded values, so the intact
  // case expects maintenance_day 47482 from the text 47483.
  const std::string record = "5|47483|alpha|3|ann|10.0.0.7|1700000000|1700007200|WS-01|2.1";
  const std::string good_text = "5|Demo|4102444800|8080|1|" + record + "|T|2.1|anywhere";
  auto good = [&] { return tarn::frame_state_value(good_text); };
  auto refused = [](const tarn::StoredState& d) {
    EXPECT_EQ(d.pool.terms.token_count, 0);
    EXPECT_TRUE(d.pool.leases.empty());
    EXPECT_EQ(d.port, -1);
    EXPECT_EQ(d.pool.terms.definition_text, "");
  };

  struct Case {
    const char* name;
    std::function<std::string()> value;
    bool loads;
    std::function<void(const tarn::StoredState&)> check;
  };
  const Case cases[] = {
      {"intact value", good, true,
       [](const tarn::StoredState& d) {
         EXPECT_EQ(d.pool.terms.token_count, 5);
         EXPECT_EQ(d.pool.terms.maintenance_until, 4102444800);
         ASSERT_EQ(d.pool.leases.size(), 1u);
         EXPECT_STREQ(d.pool.leases[0].token_id, "alpha");
         EXPECT_EQ(d.pool.leases[0].maintenance_day, 47482);
         EXPECT_EQ(d.pool.leases[0].app_version, "2.1");
         EXPECT_TRUE(d.pool.state_flag);
         EXPECT_EQ(d.host_address, "anywhere");
       }},
      {"wrong digest",
       [&] {
         std::string v = good();
         // Flipping one bit of the last byte must be enough for the value to be refused.
         v.back() ^= 1;
         return v;
       },
       false, refused},
      {"empty value", [] { return std::string(); }, false, refused},
      {"wrong format letter",
       [&] {
         std::string v = good();
         v[0] = 'B';
         return v;
       },
       false, refused},
      {"length byte 0xFF, two bytes", [] { return std::string("A\xff", 2); }, false, refused},
      {"length byte 0xFF, whole value",
       [&] {
         // These cases damage the second byte, which the case names call the length byte. Both
         // 0xFF and 31 are refused, whether or not the rest of the value follows.
         std::string v = good();
         v[1] = '\xff';
         return v;
       },
       false, refused},
      {"length byte 31",
       [&] {
         std::string v = good();
         v[1] = 31;
         return v;
       },
       false, refused},
      {"digest without state text", [&] { return good().substr(0, 34); }, false, refused},
      {"record count 2000000000 with one record present",
       [&] {
         // The loader does not trust the record count: it reads the one record present and still
         // finds flag, version and host after it.
         return tarn::frame_state_value("5|Demo|0|8080|2000000000|" + record +
                                        "|T|2.1|anywhere");
       },
       true,
       [](const tarn::StoredState& d) {
         ASSERT_EQ(d.pool.leases.size(), 1u);
         EXPECT_STREQ(d.pool.leases[0].token_id, "alpha");
         // The fields after the one record are still the trailing fields.
         EXPECT_TRUE(d.pool.state_flag);
         EXPECT_EQ(d.pool.terms.required_app_version, "2.1");
         EXPECT_EQ(d.host_address, "anywhere");
       }},
      {"format without the trailing fields",
       [] {
         // A value that stops after the expire time still loads. Computer, app version, flag,
         // required version and host fall back to empty or false.
         return tarn::frame_state_value(
             "5|Demo|0|8080|1|5|47483|alpha|3|ann|10.0.0.7|1700000000|1700007200");
       },
       true,
       [](const tarn::StoredState& d) {
         EXPECT_EQ(d.port, 8080);
         ASSERT_EQ(d.pool.leases.size(), 1u);
         EXPECT_EQ(d.pool.leases[0].expire_time, 1700007200);
         EXPECT_EQ(d.pool.leases[0].computer, "");
         EXPECT_EQ(d.pool.leases[0].app_version, "");
         EXPECT_FALSE(d.pool.state_flag);
         EXPECT_EQ(d.pool.terms.required_app_version, "");
         EXPECT_EQ(d.host_address, "");
       }},
      {"numbers that are not numbers",
       [] { return tarn::frame_state_value("x|D|y| 80x|1|a|b|id|c|l|ip|s|e|pc|v|F||"); }, true,
       [](const tarn::StoredState& d) {
         // A field that is not a number reads as 0, so the one-higher fields give 0 minus 1: 255
         // for token_type and lease_hours, and -1 for maintenance_day. The port " 80x" still reads
         // as 80, so a leading space and trailing characters are passed over.
         EXPECT_EQ(d.pool.terms.token_count, 0);
         EXPECT_EQ(d.pool.terms.maintenance_until, 0);
         EXPECT_EQ(d.port, 80);
         ASSERT_EQ(d.pool.leases.size(), 1u);
         EXPECT_EQ(d.pool.leases[0].token_type, 255);
         EXPECT_EQ(d.pool.leases[0].maintenance_day, -1);
         EXPECT_EQ(d.pool.leases[0].lease_hours, 255);
         EXPECT_EQ(d.pool.leases[0].start_time, 0);
       }},
      {"plain text with a stray percent sign and an id too long",
       [] {
         return tarn::frame_state_value(
             "2|50% off %41|0|-1|1|5|1|abcdefghij|3|l|ip|1|2|pc|v|F||");
       },
       true,
       [](const tarn::StoredState& d) {
         // "%41" stays as written rather than becoming a character, and the ten-byte id is cut to
         // its first eight bytes.
         EXPECT_EQ(d.pool.terms.definition_text, "50% off %41");
         ASSERT_EQ(d.pool.leases.size(), 1u);
         EXPECT_STREQ(d.pool.leases[0].token_id, "abcdefgh");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = c.value();
    tarn::StoredState decoded;
    EXPECT_EQ(tarn::decode_state(value, &decoded), c.loads);
    c.check(decoded);

    // Cleared for each case so the count below reflects only this value.
    platform.damaged.clear();
    // The raw value is planted under the key, so the fresh store's load goes through the same
    // decoding as the direct decode above. Both must give the same state, and the store marks the
    // key damaged exactly when the value is refused.
    stored() = value;
    const tarn::StoredState loaded = load();
    c.check(loaded);
    expect_same_state(decoded, loaded);
    EXPECT_EQ(platform.damaged.count(kKeyId), c.loads ? 0u : 1u);
  }
}

}  // namespace
}  // namespace tarn
