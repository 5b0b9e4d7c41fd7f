// UsageLogFixture: usage log files written by hand, in the format the server
// writes (one JSON object per line), into the log directory of a fake
// platform, for the readers of the log.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "usage/utc_time.h"

class UsageLogFixture {
 public:
  explicit UsageLogFixture(tarn::FakePlatform& platform) : platform_(platform) {}

  // One line of `event` at `time` with `in_use` after it; `extra` goes
  // before the MAC (for example ,"reason":"pool_full").
  static std::string line(const std::string& event, int64_t time, int in_use,
                          const std::string& extra = "", const std::string& login = "ann") {
    static int seq = 0;
    std::string text = "{\"seq\":" + std::to_string(++seq) + ",\"time\":\"" +
                       tarn::rfc3339_utc(time) + "\",\"event\":\"" + event + "\"";
    if (event != "start" && event != "stop") {
      text += ",\"token\":\"PC-7\",\"login\":\"" + login +
              "\",\"computer\":\"pc7\",\"ip\":\"10.0.0.7\",\"version\":\"2.1\"";
    }
    text += ",\"in_use\":" + std::to_string(in_use) + extra + ",\"mac\":\"" +
            std::string(64, 'c') + "\"}\n";
    return text;
  }

  // Appends raw text to the file of `month` ("2026-12").
  void append(const std::string& month, const std::string& text) const {
    EXPECT_TRUE(platform_.append_log("usage-" + month + ".log", text).is_ok());
  }

 private:
  tarn::FakePlatform& platform_;
};
