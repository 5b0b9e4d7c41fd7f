// ConsoleLog: the process-wide sink of console mode. Writes each message as a
// line on the console; errors stand out after an empty line in light red. The
// console is written by a thread of its own (tarn::OutputQueue), so a console
// that nobody reads never holds up the thread that logs.
#pragma once

#include <string>

#include "log/log.h"
#include "log/output_queue.h"
#include "platform/console.h"

namespace tarn {

class ConsoleLog : public tarn::Log {
 public:
  ConsoleLog(tarn::Console& console, int threshold)
      : tarn::Log(threshold),
        console_(console),
        queue_([this](const std::string& text, const dlib::log_level& level) {
          write_now(text, level);
        }) {}

  void log(const char* message, const dlib::log_level& level) override;

  // Waits until the messages logged so far are on the console (bounded); true when they are.
  bool flush() override { return queue_.flush(); }

 private:
  void write_now(const std::string& message, const dlib::log_level& level);

  tarn::Console& console_;
  tarn::OutputQueue queue_;  // last: its writer stops before the rest goes
};

// The one process-wide sink (threshold INFO), on the default platform's
// console. Connection threads and the main thread all write through it.
ConsoleLog& process_log();

}  // namespace tarn
