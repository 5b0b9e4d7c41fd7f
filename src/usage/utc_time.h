// UTC calendar arithmetic for the machine-readable views and the usage log:
// RFC 3339 text ("2026-12-12T14:05:09Z") both ways, without the C library's
// time zone functions, so that every build and thread gets the same answer.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// `t` (seconds since 1970 UTC) as "YYYY-MM-DDTHH:MM:SSZ".
std::string rfc3339_utc(int64_t t);
// "YYYY-MM-DD" of `t` in UTC.
std::string utc_date(int64_t t);
// Reads exactly "YYYY-MM-DDTHH:MM:SSZ"; false for anything else.
bool parse_rfc3339_utc(const std::string& text, int64_t* t);

// Whole periods since 1970 UTC, rounded down (also before 1970).
inline int64_t period_index(int64_t t, int64_t period_seconds) {
  return t >= 0 ? t / period_seconds : -((-t + period_seconds - 1) / period_seconds);
}

}  // namespace tarn
