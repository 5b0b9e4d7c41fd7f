/*
 * Converts between seconds since 1970 UTC and "YYYY-MM-DDTHH:MM:SSZ" text with integer arithmetic
 * only. Formatting splits the time into whole days (rounded down, so times before 1970 work) and
 * seconds of the day, then turns the days into a year, month and day. Parsing checks the fixed
 * layout, reads each digit field, range-checks the fields and counts the days back.
 */
#include "usage/utc_time.h"

#include <cstdio>

namespace tarn {
namespace {

struct CivilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back: H. Hinnant's
// algorithms (eras of 400 years starting on March 1st).
int64_t days_from_civil(int64_t y, int m, int d) {
  // Treats January and February as the last months of the year before, so a leap day is the last
  // day of its counted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Adds back the year taken off for January and February.
  return {yoe + era * 400 + (month <= 2), month, day};
}

// Reads `count` digits without a bounds check, so callers pass only positions inside the text.
bool read_digits(const std::string& text, std::size_t from, std::size_t count, int64_t* value) {
  *value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string rfc3339_utc(int64_t t) {
  // Rounds down, so t = -1 gives days -1 and seconds 86399, which formats as 1969-12-31T23:59:59Z.
  const int64_t days = period_index(t, 86400);
  const int64_t seconds = t - days * 86400;
  const CivilDate date = civil_from_days(days);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return buffer;
}

std::string utc_date(int64_t t) { return rfc3339_utc(t).substr(0, 10); }

bool parse_rfc3339_utc(const std::string& text, int64_t* t) {
  // Checking the length first keeps every fixed index and digit read below inside the string.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
    return false;
  }
  int64_t year, month, day, hour, minute, second;
  if (!read_digits(text, 0, 4, &year) || !read_digits(text, 5, 2, &month) ||
      !read_digits(text, 8, 2, &day) || !read_digits(text, 11, 2, &hour) ||
      !read_digits(text, 14, 2, &minute) || !read_digits(text, 17, 2, &second)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  *t = days_from_civil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 +
       hour * 3600 + minute * 60 + second;
  return true;
}

}  // namespace tarn
