// tarn::Log: where operational messages go. A sink filters by level, formats
// printf-style into a 1000-byte buffer (cut at 999 characters) and hands the
// finished text to `log`. Levels are dlib's logger levels.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <dlib/logger.h>

#define TARN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

namespace tarn {

class Log {
 public:
  explicit Log(int threshold) : threshold(threshold) {}

  void info(const char* format, ...) TARN_PRINTF(2, 3);
  void warn(const char* format, ...) TARN_PRINTF(2, 3);
  void error(const char* format, ...) TARN_PRINTF(2, 3);

  // Writes one finished message at `level`.
  virtual void log(const char* message, const dlib::log_level& level) = 0;

  // Waits (bounded) until every message logged so far is written, for a
  // caller that is about to write to the same output itself. True when they
  // are; sinks that write at once have nothing to wait for.
  virtual bool flush() { return true; }

  // A message is written only if its level's priority is at least this.
  int threshold;

 protected:
  // Sinks are plain objects of static or automatic lifetime, never deleted
  // through a Log pointer.
  ~Log() = default;

 private:
  void vformat_and_log(const dlib::log_level& level, const char* format, va_list args);
};

// Formats like sprintf into `buffer` of `size` bytes (always terminated, cut
// to fit). Returns the number of characters the whole text needs, or -1 on a
// formatting error.
int compose_message(char* buffer, std::size_t size, const char* format, ...) TARN_PRINTF(3, 4);

}  // namespace tarn
