#include "log/cause_log.h"

#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"

namespace tarn {
namespace {

using tarn::Status;

// Each step notes a cause after moving the clock; `told` is the entry it must
// add, empty when it must add none.
struct Step {
  int64_t advance;
  Status cause;
  const char* told;
  int priority;
};

TEST(CauseLogTest, TellsEachCauseOnceAndAgainAfterAnHour) {
  const Status full = Status::io_error("cannot write /x: No space left on device");
  const Status gone = Status::unavailable("no etcd member answered in time");
  const Status bad = Status::invalid_argument("the renewal's start time has no digits");
  const int error = dlib::LERROR.priority;
  const int warn = dlib::LWARN.priority;
  const Step steps[] = {
      {0, Status::ok(), "", 0},
      {0, full, "A request is closed without a reply: cannot write /x: No space left on device.",
       error},
      {1, full, "", 0},
      {1, gone, "A request is closed without a reply: no etcd member answered in time.", error},
      {1, full, "", 0},  // causes that alternate are each told once
      {1, gone, "", 0},
      {0, bad, "A request is closed without a reply: the renewal's start time has no digits.",
       warn},
      {0, Status::io_error(gone.message()), "A request is closed without a reply: no etcd member "
                                            "answered in time.", error},  // another code
      {tarn::CauseLog::kRepeatSeconds, full,
       "A request is closed without a reply: cannot write /x: No space left on device.", error},
      {1, full, "", 0},
  };
  tarn::FakePlatform platform;  // its clock moves only when the test moves it
  RecordingLog log;
  tarn::CauseLog causes(log, platform);
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i + 1));
    const Step& step = steps[i];
    platform.clock.advance(step.advance);
    const std::size_t before = log.messages.size();
    causes.note(step.cause);
    if (*step.told == '\0') {
      EXPECT_EQ(log.messages.size(), before);
      continue;
    }
    ASSERT_EQ(log.messages.size(), before + 1);
    EXPECT_EQ(log.messages.back(), step.told);
    EXPECT_EQ(log.priorities.back(), step.priority);
  }
}

}  // namespace
}  // namespace tarn
