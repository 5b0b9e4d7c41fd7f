/*
 * Checks a serving core built over a fake platform and a recording log: what it reports when
 * nothing is stored, how it normalizes the texts it is built with, and that a failed start leaves
 * it without a server.
 */
#include <memory>
#include <string>

#include <dlib/sockets.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "fakes/test_server.h"
#include "host/state_key.h"

namespace tarn {
namespace {

TEST(ServingCoreTest, DefaultsWithNoStoredState) {
  tarn::FakePlatform platform;
  // The fake clock is fixed so the start time in the server info can be compared exactly.
  platform.clock.set(1234567890);
  RecordingLog log;
  TestServer server(platform, log);
  ASSERT_TRUE(server.core.open_status().is_ok());
  // With no stored state the port reads -1 and the address is empty.
  EXPECT_EQ(server.local.port(), -1);
  EXPECT_EQ(server.local.address(), "");
  const tarn::ServerInfo info = server.core.server_info();
  EXPECT_EQ(info.started_at, 1234567890);
  EXPECT_EQ(info.second_text, "");
  tarn::PoolSnapshot pool;
  ASSERT_TRUE(server.core.pool().snapshot(&pool).is_ok());
  // An empty pool has default terms, no leases and nothing remaining.
  EXPECT_EQ(pool.terms, tarn::PoolTerms());
  EXPECT_TRUE(pool.leases.empty());
  EXPECT_EQ(pool.remaining(), 0);
}

TEST(ServingCoreTest, ConstructionTextsAreLowerCasedWithUnderscoresForBlanks) {
  tarn::FakePlatform platform;
  RecordingLog log;
  tarn::LocalState local("My Token  POOL", platform, log);
  const tarn::ServingCore core(local, platform, log, "Second Text");
  // Upper case becomes lower case and each blank becomes one underscore, so two blanks give two
  // underscores; the second text is only lower-cased and keeps its blank.
  EXPECT_EQ(local.key_id(), "my_token__pool");
  EXPECT_EQ(tarn::state_key_id_of("My Token  POOL"), "my_token__pool");
  EXPECT_EQ(core.server_info().second_text, "second text");
}

TEST(ServingCoreTest, StartOnABusyPortGivesTheLibraryErrorAndServesNothing) {
  tarn::FakePlatform platform;
  RecordingLog log;
  TestServer server(platform, log);

  std::unique_ptr<dlib::listener> holder;
  // Port 0 lets the system choose a free port, and the holder keeps it bound for the whole test,
  // so the core's own bind must fail.
  ASSERT_EQ(dlib::create_listener(holder, 0, "127.0.0.1"), 0);
  server.local.set_port(holder->get_listening_port());
  server.local.set_address("127.0.0.1");

  const tarn::Status started = server.core.start(log);
  EXPECT_FALSE(started.is_ok());
  // The library's own wording is passed through in the status message, and no server is left
  // behind.
  EXPECT_NE(started.message().find("already in use"), std::string::npos) << started.message();
  EXPECT_EQ(server.core.server(), nullptr);
}

}  // namespace
}  // namespace tarn
