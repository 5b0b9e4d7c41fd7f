/*
 * Turns an operator's "key = value" pool file into a PoolFile, then into PoolTerms. read_pool_file
 * reads at most 64 KiB through read_small_file and hands the text to parse_pool_file. That parser
 * checks one line at a time and stops at the first fault, naming the file and line. Each key's
 * value is checked on its own: tokens by parse_count, maintenance by parse_calendar_date. Only a
 * file that passes whole, with both required keys present, is written out.
 */
#include "pool/pool_file.h"

#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include "log/printable.h"
#include "pool/small_file.h"

namespace tarn {
namespace {

std::string trim(const std::string& text) {
  const char* kBlanks = " \t";
  const std::size_t begin = text.find_first_not_of(kBlanks);
  if (begin == std::string::npos) return std::string();
  const std::size_t end = text.find_last_not_of(kBlanks);
  return text.substr(begin, end - begin + 1);
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // January and February count as months of the year before, so the leap day comes at the end of
  // the counted year. For 1970-01-01 the year becomes 1969, the era 4, year_of_era 369,
  // day_of_year 306 and day_of_era 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  year -= month <= 2;
  const int64_t era = year / 400;  // years here are never negative
  const int64_t year_of_era = year - era * 400;
  // Days since 1 March: the month index runs from 0 for March to 11 for February, and (153 * m +
  // 2) / 5 gives the days before month m, for example 31 for April.
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int64_t month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Parses the count of tokens; on a fault sets `*problem`.
bool parse_count(const std::string& value, int32_t* count, std::string* problem) {
  // A minus sign followed by digits gets its own message; a lone "-", an empty value or other text
  // gets the general one.
  if (!value.empty() && value[0] == '-' && all_digits(value.substr(1))) {
    *problem = "negative token count '" + value + "'";
    return false;
  }
  // The length test comes first, so std::stoll never sees more than ten digits and cannot throw;
  // "2147483648" passes that test and is refused by the comparison.
  if (!all_digits(value) || value.size() > 10 ||
      std::stoll(value) > std::numeric_limits<int32_t>::max()) {
    *problem = "bad number '" + value + "' (expected a count from 0 to 2147483647)";
    return false;
  }
  *count = static_cast<int32_t>(std::stoll(value));
  return true;
}

}  // namespace

bool parse_calendar_date(const std::string& text, int64_t* seconds) {
  // Only the exact shape YYYY-MM-DD passes, and four digits keep the year at or below 9999. The
  // day check refuses 2023-02-29 but accepts 2024-02-29; "1970-01-02" gives 86400.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const std::string year_text = text.substr(0, 4);
  const std::string month_text = text.substr(5, 2);
  const std::string day_text = text.substr(8, 2);
  if (!all_digits(year_text) || !all_digits(month_text) || !all_digits(day_text)) return false;
  const int64_t year = std::stoll(year_text);
  const int64_t month = std::stoll(month_text);
  const int64_t day = std::stoll(day_text);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return false;
  }
  *seconds = days_from_civil(year, month, day) * 86400;
  return true;
}

bool parse_pool_file(const std::string& name, const std::string& text, PoolFile* pool,
                     std::string* error) {
  PoolFile parsed;
  std::map<std::string, int> seen;  // key -> line it was given on
  // Notepad starts a UTF-8 file with a byte order mark; it is no part of the first key.
  const bool has_bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  std::istringstream lines(has_bom ? text.substr(3) : text);
  std::string line;
  int number = 0;
  // Captures the current line number, so each fault names the line being read.
  auto fail = [&](const std::string& problem) {
    *error = name + ":" + std::to_string(number) + ": " + printable(problem);
    return false;
  };

  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
    // A NUL would silently end the value wherever it is later used as C text.
    if (line.find('\0') != std::string::npos) return fail("NUL byte in the line");
    const std::string content = trim(line);
    if (content.empty() || content[0] == '#') continue;

    const std::size_t equals = content.find('=');
    if (equals == std::string::npos) return fail("expected 'key = value'");
    const std::string key = trim(content.substr(0, equals));
    const std::string value = trim(content.substr(equals + 1));
    if (key.empty()) return fail("missing key before '='");
    // A repeated key is refused with the line of its first use; a key is entered in seen only
    // after its value has passed.
    const auto earlier = seen.find(key);
    if (earlier != seen.end()) {
      return fail("'" + key + "' given again (first on line " + std::to_string(earlier->second) +
                  ")");
    }

    std::string problem;
    if (key == "tokens") {
      if (!parse_count(value, &parsed.token_count, &problem)) return fail(problem);
    } else if (key == "maintenance") {
      if (!parse_calendar_date(value, &parsed.maintenance_until)) {
        return fail("bad date '" + value + "' (expected YYYY-MM-DD, from 1970-01-01)");
      }
      parsed.maintenance_date = value;
    } else if (key == "version") {
      parsed.required_app_version = value;
    } else if (key == "definition") {
      parsed.definition_text = value;
    } else {
      return fail("unknown key '" + key + "'");
    }
    seen[key] = number;
  }

  // A missing required key is reported with the file name only, with no line number.
  for (const char* required : {"tokens", "maintenance"}) {
    if (!seen.count(required)) {
      *error = name + ": no '" + required + "' line";
      return false;
    }
  }
  *pool = parsed;
  return true;
}

bool read_pool_file(const std::string& path, PoolFile* pool, std::string* error) {
  // A pool file is a few lines.
  constexpr std::size_t kMaxPoolFileBytes = 64 * 1024;
  std::string text;
  if (!read_small_file(path, kMaxPoolFileBytes, "pool file", &text, error)) return false;
  return parse_pool_file(printable(path), text, pool, error);
}

// maintenance_date, the date as written, is not copied into the terms; only its seconds are.
PoolTerms terms_of(const PoolFile& pool) {
  PoolTerms terms;
  terms.token_count = pool.token_count;
  terms.maintenance_until = pool.maintenance_until;
  terms.required_app_version = pool.required_app_version;
  terms.definition_text = pool.definition_text;
  return terms;
}

}  // namespace tarn
