/*
 * Rebuilds usage-log entries from text without a full JSON parser. usage_log_files lists the
 * monthly files by name, and read_usage_log reads them oldest first, line by line. read_usage_line
 * pulls time, event, in_use and reason out by searching for each key's text. Lines that parse go
 * to the caller's callback; the others are only counted.
 */
#include "report/usage_log_reader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "report/utc_time.h"

namespace tarn {
namespace {

// The text of a string field: what follows `"key":"` up to the next quote.
// A quote inside a value is always escaped, so the key's own pattern (which
// holds unescaped quotes) cannot appear inside a login or computer name.
bool string_field(const std::string& line, const char* pattern, std::string* out) {
  const std::size_t at = line.find(pattern);
  if (at == std::string::npos) return false;
  const std::size_t start = at + std::char_traits<char>::length(pattern);
  const std::size_t end = line.find('"', start);
  if (end == std::string::npos) return false;
  // The value is taken as written; JSON escapes in it are not undone.
  out->assign(line, start, end - start);
  return true;
}

bool count_field(const std::string& line, const char* pattern, std::size_t* out) {
  const std::size_t at = line.find(pattern);
  if (at == std::string::npos) return false;
  std::size_t i = at + std::char_traits<char>::length(pattern);
  // At least one digit is required, so a missing or negative count fails the line.
  if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
  std::size_t value = 0;
  // Digits are read up to the first non-digit, so "in_use":12, gives 12.
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  *out = value;
  return true;
}

bool is_usage_log_name(const std::string& name) {
  // usage-YYYY-MM.log
  if (name.size() != 17 || name.compare(0, 6, "usage-") != 0 || name[10] != '-' ||
      name.compare(13, 4, ".log") != 0) {
    return false;
  }
  // Positions 6 to 9 hold the year and 11 to 12 the month. The length of 17 is six for "usage-",
  // seven for "YYYY-MM" and four for ".log".
  for (std::size_t i : {6, 7, 8, 9, 11, 12}) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool read_usage_line(const std::string& line, UsageLine* out) {
  // The line is parsed into a fresh object that is moved out only on success. A bad line therefore
  // leaves *out untouched, and a line without a reason gets an empty one rather than the previous
  // line's.
  UsageLine parsed;
  std::string time;
  if (line.empty() || line[0] != '{') return false;
  if (!string_field(line, "\"time\":\"", &time) || !parse_rfc3339_utc(time, &parsed.time)) {
    return false;
  }
  if (!string_field(line, "\"event\":\"", &parsed.event)) return false;
  if (!count_field(line, "\"in_use\":", &parsed.in_use)) return false;
  string_field(line, "\"reason\":\"", &parsed.reason);
  *out = std::move(parsed);
  return true;
}

std::vector<std::string> usage_log_files(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error);
  // A directory that cannot be opened gives no files, and read_usage_log then reports ok with
  // nothing read.
  if (error) return names;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (is_usage_log_name(name)) names.push_back(name);
  }
  // The month in the name sorts them oldest first.
  std::sort(names.begin(), names.end());
  return names;
}

Status read_usage_log(const std::string& directory,
                      const std::function<void(const UsageLine&)>& each,
                      std::size_t* read, std::size_t* skipped) {
  *read = 0;
  *skipped = 0;
  Status result = Status::ok();
  for (const std::string& name : usage_log_files(directory)) {
    const std::filesystem::path path = std::filesystem::path(directory) / name;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      result = Status::io_error("cannot read the usage log " + path.string());
      // A file that cannot be opened is passed over and the others are still read; result keeps
      // the last such error.
      continue;
    }
    std::string line;
    UsageLine usage;
    while (std::getline(file, line)) {
      if (read_usage_line(line, &usage)) {
        each(usage);
        ++*read;
      } else {
        // Blank lines and lines that do not start with '{' are counted as skipped too.
        ++*skipped;
      }
    }
  }
  return result;
}

}  // namespace tarn
