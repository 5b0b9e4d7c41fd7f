/*
 * Checks the Data object built from a key-id text, a second text, a platform and a log: its
 * defaults when nothing is stored, how both texts are normalised, and how a failed server start is
 * logged.
 */
#include <string>
#include <vector>

#include <dlib/sockets.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "host/data.h"
#include "host/messages.h"
#include "http/web_server.h"

namespace {

TEST(DataTest, DefaultsWithNoStoredState) {
  tarn::FakePlatform platform;
  platform.clock.set(1234567890);
  RecordingLog log;
  // With no stored state the port is -1 and the address empty, and started_at is taken from the
  // platform clock.
  Data data("TARN Token Pool", "", platform, log);
  ASSERT_TRUE(data.open_status().is_ok());
  EXPECT_EQ(data.port, -1);
  EXPECT_EQ(data.host_address, "");
  EXPECT_EQ(data.started_at, 1234567890);
  EXPECT_EQ(data.second_text, "");
  tarn::PoolSnapshot pool;
  ASSERT_TRUE(data.pool().snapshot(&pool).is_ok());
  EXPECT_EQ(pool.terms, tarn::PoolTerms());
  EXPECT_TRUE(pool.leases.empty());
  EXPECT_EQ(pool.remaining(), 0);
}

TEST(DataTest, ConstructionTextsAreLowerCasedWithUnderscoresForBlanks) {
  tarn::FakePlatform platform;
  RecordingLog log;
  Data data("My Token  POOL", "Second Text", platform, log);
  // Each blank becomes its own underscore, so the two blanks give two underscores.
  EXPECT_EQ(data.state_key_id, "my_token__pool");
  // The second text is only lower-cased; its blank stays.
  EXPECT_EQ(data.second_text, "second text");
}

TEST(DataTest, StartOnABusyPortLogsTheLibraryErrorAndReturnsNoServer) {
  tarn::FakePlatform platform;
  RecordingLog log;
  Data data(kStateKeyIdText, "", platform, log);

  std::unique_ptr<dlib::listener> holder;
  ASSERT_EQ(dlib::create_listener(holder, 0, "127.0.0.1"), 0);
  data.port = holder->get_listening_port();
  data.host_address = "127.0.0.1";

  // Start fails on the held port: it returns nullptr and writes one error-priority log line that
  // begins with the heading and carries the library's own text.
  EXPECT_EQ(data.start_server(), nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.priorities[0], dlib::LERROR.priority);
  const std::string& message = log.messages[0];
  EXPECT_EQ(message.rfind(messages::kStartFailureHeading, 0), 0u) << message;
  EXPECT_NE(message.find("already in use"), std::string::npos) << message;
}

}  // namespace
