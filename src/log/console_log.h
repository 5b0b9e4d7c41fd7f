// ConsoleLog: the process-wide sink of console mode. Writes each message as a
// line on the console; errors stand out after an empty line in light red.
#pragma once

#include "log/log.h"
#include "platform/console.h"

class ConsoleLog : public tarn::Log {
 public:
  ConsoleLog(tarn::Console& console, int threshold) : tarn::Log(threshold), console_(console) {}

  void log(const char* message, const dlib::log_level& level) override;

 private:
  tarn::Console& console_;
};

// The one process-wide sink (threshold INFO), on the default platform's
// console. Connection threads and the main thread all write through it.
ConsoleLog& process_log();
