// tarn::Clock: where the time comes from. The lease rules read every point in
// time through it, so that a test can set each reading.
#pragma once

#include <cstdint>

namespace tarn {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t now() = 0;
};

}  // namespace tarn
