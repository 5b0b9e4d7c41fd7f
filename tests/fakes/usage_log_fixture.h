// UsageLogFixture: a directory of usage log files written by hand, in the
// format the server writes (one JSON object per line), for the readers of
// the log. The directory and its files are removed with the fixture. POSIX only.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "report/utc_time.h"

class UsageLogFixture {
 public:
  // mkdtemp picks a name no other process holds: tests run in parallel
  // processes, and a name made of this object's address and a count in the
  // process repeats across them (the sanitizer build's allocator hands every
  // process the same addresses), so two tests wrote into one directory.
  UsageLogFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarn-usage-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) != nullptr) dir_ = pattern;
  }
  ~UsageLogFixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  UsageLogFixture(const UsageLogFixture&) = delete;
  UsageLogFixture& operator=(const UsageLogFixture&) = delete;

  std::string dir() const { return dir_.string(); }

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
    std::ofstream out(dir_ / ("usage-" + month + ".log"), std::ios::binary | std::ios::app);
    out << text;
  }

 private:
  std::filesystem::path dir_;
};
