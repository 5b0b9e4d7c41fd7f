/*
 * Formats a printf-style message into a stack buffer and hands it to the sink's log; info, warn
 * and error differ only in the level they pass.
 */
#include "log/log.h"

#include <cstdio>

namespace tarn {
namespace {
constexpr std::size_t kMessageBufferSize = 1000;
}  // namespace

void Log::vformat_and_log(const dlib::log_level& level, const char* format, va_list args) {
  // The threshold is tested before formatting so that dropped messages cost nothing.
  if (threshold > level.priority) return;
  char buffer[kMessageBufferSize];
  // vsnprintf cuts longer text to fit and terminates it; after a formatting error an empty message
  // is logged rather than an unset buffer.
  if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
  log(buffer, level);
}

void Log::info(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_and_log(dlib::LINFO, format, args);
  va_end(args);
}

void Log::warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_and_log(dlib::LWARN, format, args);
  va_end(args);
}

void Log::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_and_log(dlib::LERROR, format, args);
  va_end(args);
}

// The va_list is started and ended here because vsnprintf only consumes one; the result may exceed
// size when the text was cut.
int compose_message(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return written;
}

}  // namespace tarn
