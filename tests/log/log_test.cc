/*
 * Checks the logging layer: a threshold drops lower levels before any formatting, messages are cut
 * to 999 characters and their data is never read as a format, compose_message reports the full
 * length while cutting to the buffer, the console log sets colours per level and ends on the
 * normal one, and the service log turns three levels into event types and drops the rest.
 */
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "log/console_log.h"
#include "log/service_log.h"

namespace tarn {
namespace {



TEST(LogTest, ThresholdWarnDropsInfoAndPassesWarnAndError) {
  RecordingLog log(dlib::LWARN.priority);
  log.info("info %d", 1);
  log.warn("warn %d", 2);
  log.error("error %d", 3);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[0], "warn 2");
  // The recorded priority is the level's own number: 200 for warn, 300 for error.
  EXPECT_EQ(log.priorities[0], 200);
  EXPECT_EQ(log.messages[1], "error 3");
  EXPECT_EQ(log.priorities[1], 300);
}

TEST(LogTest, DroppedMessageIsNotFormatted) {
  // A "%n" would write through its pointer if the message were formatted.
  RecordingLog log(dlib::LERROR.priority);
  // -1 is a value the "%n" could never store here, since it would write the 3 characters before
  // it.
  int written = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-security"
  log.info("abc%n", &written);
#pragma GCC diagnostic pop
  // Still -1 shows the dropped info call never reached the formatter.
  EXPECT_EQ(written, -1);
  EXPECT_TRUE(log.messages.empty());
}

TEST(LogTest, LongMessageIsCutAt999Characters) {
  RecordingLog log(dlib::LINFO.priority);
  const std::string long_text(1500, 'x');
  log.info("%s", long_text.c_str());
  ASSERT_EQ(log.messages.size(), 1u);
  // A 1500-character text keeps its first 999 and loses the last 501.
  EXPECT_EQ(log.messages[0], std::string(999, 'x'));
}

TEST(LogTest, PercentSignsInDataAreNotFormatted) {
  RecordingLog log(dlib::LINFO.priority);
  // The text goes in as the argument of "%s", so its own "%s" and "%n" are copied as they are.
  log.info("%s", "100% %s %n");
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "100% %s %n");
}

TEST(ComposeMessageTest, JoinsAndCutsToTheBuffer) {
  char buffer[16];
  // The return is the length of the whole formatted text, 5 for "ab\ncd".
  EXPECT_EQ(tarn::compose_message(buffer, sizeof buffer, "%s\n%s", "ab", "cd"), 5);
  EXPECT_STREQ(buffer, "ab\ncd");
  // A 4-byte buffer holds "abc" and its terminator, yet the return is still 6, so a caller can
  // tell the text was cut by comparing it with the size.
  EXPECT_EQ(tarn::compose_message(buffer, 4, "%s", "abcdef"), 6);
  EXPECT_STREQ(buffer, "abc");
}

TEST(ConsoleLogTest, ColoursPerLevel) {
  struct Case {
    const char* name;
    void (*emit)(tarn::Log&);
    const char* transcript;
  };
  // Each "[n]" in a transcript marks the attribute set to n: an error gets a line break before it,
  // colour 12, and a return to 15 after its own line break, while warn and info are written in 15.
  const Case cases[] = {
      {"error", [](tarn::Log& l) { l.error("boom"); }, "\n[12]boom\n[15]"},
      {"warn", [](tarn::Log& l) { l.warn("careful"); }, "[15]careful\n"},
      {"info", [](tarn::Log& l) { l.info("hello"); }, "[15]hello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarn::FakeConsole console;
    // Starting from 14 shows the log sets the colour itself; clear() keeps that setting out of the
    // transcript.
    console.set_attribute(14);  // some other colour before the message
    console.clear();
    ConsoleLog log(console, dlib::LINFO.priority);
    c.emit(log);
    // The transcript is read only after flush succeeds, since the log may write later than the
    // call.
    ASSERT_TRUE(log.flush());
    EXPECT_EQ(console.transcript(), c.transcript);
    EXPECT_EQ(console.attribute(), tarn::kColourNormal);
  }
}

TEST(ServiceLogTest, MapsLevelsToEventTypesAndDropsOthers) {
  tarn::FakePlatform platform;
  // LALL lets every level past the threshold, so any missing event is dropped by the mapping and
  // not by the threshold.
  tarn::ServiceLog log(platform, dlib::LALL.priority);
  log.info("i");
  log.warn("w");
  log.error("e");
  log.log("trace", dlib::LTRACE);
  log.log("debug", dlib::LDEBUG);
  log.log("fatal", dlib::LFATAL);
  ASSERT_TRUE(log.flush());
  // Only info, warn and error become events; trace, debug and fatal give none.
  ASSERT_EQ(platform.events.size(), 3u);
  EXPECT_EQ(platform.events[0].type, tarn::EventType::kInformation);
  EXPECT_EQ(platform.events[1].type, tarn::EventType::kWarning);
  EXPECT_EQ(platform.events[2].type, tarn::EventType::kError);
  for (const auto& event : platform.events) EXPECT_EQ(event.source, tarn::kEventSourceName);
  EXPECT_EQ(platform.events[2].message, "e");
}

}  // namespace
}  // namespace tarn
