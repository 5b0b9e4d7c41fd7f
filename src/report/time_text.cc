#include "report/time_text.h"

#include <cstddef>
#include <ctime>

namespace tarn {

std::string time_text(Platform& platform, int64_t t) {
  // The conversion goes through the platform, which uses the thread-safe
  // localtime_r / localtime_s: the page and the console report may be built
  // at the same moment on different threads.
  std::tm local{};
  if (!platform.local_time(t, &local)) return "Failed";
  // This is what "%c" gives in the C locale of the Windows C library; glibc's
  // "%c" reads differently, so the format is written out for both builds to
  // print the same.
  char buffer[256];
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &local);
  if (length == 0) return "Failed";
  return std::string(buffer, length);
}

}  // namespace tarn
