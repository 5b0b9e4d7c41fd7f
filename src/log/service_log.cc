/*
 * Queues each message; the writer thread maps its level to an event type and reports it under
 * kEventSourceName.
 */
#include "log/service_log.h"

namespace tarn {

void ServiceLog::log(const char* message, const dlib::log_level& level) {
  queue_.push(message, level);
}

void ServiceLog::write_now(const std::string& message, const dlib::log_level& level) {
  EventType type;
  // Levels are compared by priority, so only exact INFO, WARN and ERROR priorities reach the event
  // log.
  if (level.priority == dlib::LINFO.priority) {
    type = EventType::kInformation;
  } else if (level.priority == dlib::LWARN.priority) {
    type = EventType::kWarning;
  } else if (level.priority == dlib::LERROR.priority) {
    type = EventType::kError;
  } else {
    return;  // TRACE, DEBUG, FATAL and the rest have no event type
  }
  platform_.report_event(kEventSourceName, type, message);
}

}  // namespace tarn
