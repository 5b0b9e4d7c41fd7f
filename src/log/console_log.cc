/*
 * Queues each message for the writer thread, which writes it to the console, and provides the one
 * process-wide instance.
 */
#include "log/console_log.h"

#include "platform/platform.h"

namespace tarn {

void ConsoleLog::log(const char* message, const dlib::log_level& level) {
  queue_.push(message, level);
}

void ConsoleLog::write_now(const std::string& message, const dlib::log_level& level) {
  // Only an exact ERROR priority gets the blank line and the bad colour, which is reset
  // afterwards.
  if (level.priority == dlib::LERROR.priority) {
    console_.end_line();
    console_.set_attribute(tarn::kColourBad);
    console_.write_line(message);
    console_.set_attribute(tarn::kColourNormal);
  } else {
    console_.set_attribute(tarn::kColourNormal);
    console_.write_line(message);
  }
}

ConsoleLog& process_log() {
  // Built on the first call; a function-local static is initialised once even when threads race.
  static ConsoleLog sink(tarn::default_platform().console(), dlib::LINFO.priority);
  return sink;
}

}  // namespace tarn
