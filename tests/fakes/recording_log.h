// RecordingLog: a sink that keeps every message it is given, for tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/log.h"

class RecordingLog : public tarn::Log {
 public:
  explicit RecordingLog(int threshold = dlib::LINFO.priority) : tarn::Log(threshold) {}

  void log(const char* message, const dlib::log_level& level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages.push_back(message);
    priorities.push_back(level.priority);
  }

  std::vector<std::string> messages;
  std::vector<int> priorities;

 private:
  std::mutex mutex_;
};
