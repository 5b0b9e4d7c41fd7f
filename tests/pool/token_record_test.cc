/*
 * Checks how a token record derives its maintenance day and stores its token id, and how a pool
 * state finds records by id and counts the tokens left.
 */
#include "pool/token_record.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pool/pool_state.h"

namespace tarn {
namespace {

TEST(TokenRecordTest, MaintenanceDayIsTheDateRoundedUpToWholeDays) {
  struct Case {
    int64_t maintenance_until;
    int32_t day;
  };
  // Days round toward positive infinity: 1 and 86400 give 1, 86401 gives 2, -1 gives 0 and -86400
  // gives -1. The int64 extremes clamp to the int32 extremes.
  const Case cases[] = {
      {0, 0},
      {1, 1},
      {86400, 1},
      {86401, 2},
      {1924905600, 22279},  // 2030-12-31, a whole day
      {-86400, -1},
      {-1, 0},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maintenance_until);
    EXPECT_EQ(TokenRecord::maintenance_day_of(c.maintenance_until), c.day);
  }
}

TEST(TokenRecordTest, TokenIdKeepsAtMostEightBytesUpToANul) {
  struct Case {
    std::string requested;
    const char* stored;
  };
  const Case cases[] = {
      {"", ""},
      {"ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGHI", "ABCDEFGH"},
      {std::string("AB\0CD", 5), "AB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.requested);
    const TokenRecord record(4, 0, c.requested, 2, "", "", 0, 0, "", "");
    EXPECT_STREQ(record.token_id, c.stored);
  }
}

// Two ids that share their first eight characters name the same token, and
// an id of nine characters finds nothing.
TEST(TokenRecordTest, PoolFindsByWholeStoredIdAndCountsBelowZero) {
  tarn::PoolState pool;
  pool.leases.push_back(TokenRecord(4, 0, "ABCDEFGH-one", 2, "", "", 0, 0, "", ""));
  pool.leases.push_back(TokenRecord(4, 0, "", 2, "", "", 0, 0, "", ""));
  // find compares the whole given string with the stored eight-byte id, case-sensitively. The
  // empty id matches a record of its own.
  EXPECT_EQ(pool.find("ABCDEFGH"), 0);
  EXPECT_EQ(pool.find("ABCDEFGH-two"), -1);
  EXPECT_EQ(pool.find(""), 1);
  EXPECT_EQ(pool.find("abcdefgh"), -1);

  pool.terms.token_count = 1;
  // remaining is token_count minus the number of leases and can go below zero. Erasing the first
  // record shifts the empty-id record to index 0.
  EXPECT_EQ(pool.remaining(), -1);
  pool.leases.erase(pool.leases.begin());
  EXPECT_EQ(pool.remaining(), 0);
  EXPECT_EQ(pool.find(""), 0);
}

}  // namespace
}  // namespace tarn
