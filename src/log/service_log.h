// tarn::ServiceLog: the sink of service mode. Each message becomes one entry
// of the event log (syslog on POSIX) under the event source name; the source
// is opened and closed for every message. Entries are written by a thread of
// their own (OutputQueue), so a slow event log never holds up a request.
#pragma once

#include <string>

#include "log/log.h"
#include "log/output_queue.h"
#include "platform/platform.h"

namespace tarn {

// The event source name: the event-log source, the syslog ident and the first
// word of the report title.
constexpr const char kEventSourceName[] = "tarnd";

class ServiceLog : public Log {
 public:
  explicit ServiceLog(Platform& platform, int threshold = dlib::LINFO.priority)
      : Log(threshold),
        platform_(platform),
        queue_([this](const std::string& text, const dlib::log_level& level) {
          write_now(text, level);
        }) {}

  void log(const char* message, const dlib::log_level& level) override;

  // Waits until the messages logged so far are in the event log (bounded); true when they are.
  bool flush() override { return queue_.flush(); }

 private:
  void write_now(const std::string& message, const dlib::log_level& level);

  Platform& platform_;
  OutputQueue queue_;  // last: its writer stops before the rest goes
};

}  // namespace tarn
