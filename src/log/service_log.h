// tarn::ServiceLog: the sink of service mode. Each message becomes one entry
// of the event log (syslog on POSIX) under the event source name; the source
// is opened and closed for every message.
#pragma once

#include "log/log.h"
#include "platform/platform.h"

namespace tarn {

// The event source name: the event-log source, the syslog ident and the first
// word of the report title.
constexpr const char kEventSourceName[] = "tarnd";

class ServiceLog : public Log {
 public:
  explicit ServiceLog(Platform& platform, int threshold = dlib::LINFO.priority)
      : Log(threshold), platform_(platform) {}

  void log(const char* message, const dlib::log_level& level) override;

 private:
  Platform& platform_;
};

}  // namespace tarn
