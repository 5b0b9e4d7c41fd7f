// Which connection makes room near the total: the one that has waited
// longest for its head, never one whose head has arrived, and none below
// the high-water mark.
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "http/idle_connections.h"

namespace {

using Entry = tarn::IdleConnections::Entry;

TEST(IdleConnectionsTest, TheOldestWaitingForItsHeadMakesRoom) {
  tarn::IdleConnections idle(3);
  std::vector<std::unique_ptr<Entry>> entries;
  const auto enter = [&](uint64_t id) {
    entries.push_back(std::make_unique<Entry>(idle, id));
    return entries.back()->to_close();
  };
  EXPECT_EQ(enter(0), std::nullopt);
  EXPECT_EQ(enter(1), std::nullopt);
  EXPECT_EQ(enter(2), std::nullopt) << "at the mark, not over it";
  entries[0]->head_received();
  EXPECT_EQ(enter(3), std::optional<uint64_t>(1)) << "0 has sent its head";
  EXPECT_EQ(enter(4), std::optional<uint64_t>(2)) << "1 was closed already";
  entries[3]->head_received();
  entries[4]->head_received();
  EXPECT_EQ(enter(5), std::nullopt) << "every other connection is past its head";
  EXPECT_EQ(idle.served(), 6u);

  // Connections that end leave room: below the mark again, nobody is closed.
  entries.erase(entries.begin(), entries.begin() + 4);
  EXPECT_EQ(idle.served(), 2u);
  EXPECT_EQ(enter(6), std::nullopt);
  EXPECT_EQ(enter(7), std::optional<uint64_t>(5));
}

}  // namespace
