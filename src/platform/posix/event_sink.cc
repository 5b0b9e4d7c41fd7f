#include <syslog.h>

#include "platform/posix/posix_platform.h"

namespace tarn {

// Sources need no registration on POSIX: the ident is given with every entry.
Status PosixPlatform::register_event_source(const std::string& /*source*/,
                                            const std::string& /*message_file*/) {
  return Status::ok();
}

void PosixPlatform::report_event(const std::string& source, EventType type,
                                 const std::string& message) {
  int priority = LOG_INFO;
  if (type == EventType::kError) priority = LOG_ERR;
  if (type == EventType::kWarning) priority = LOG_WARNING;
  // Opened and closed per entry, as an event source is.
  ::openlog(source.c_str(), LOG_PID, LOG_DAEMON);
  ::syslog(priority, "%s", message.c_str());
  ::closelog();
}

}  // namespace tarn
