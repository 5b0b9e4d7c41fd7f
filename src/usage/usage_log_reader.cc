#include "usage/usage_log_reader.h"

#include "usage/usage_files.h"
#include "usage/utc_time.h"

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
  out->assign(line, start, end - start);
  return true;
}

bool count_field(const std::string& line, const char* pattern, std::size_t* out) {
  const std::size_t at = line.find(pattern);
  if (at == std::string::npos) return false;
  std::size_t i = at + std::char_traits<char>::length(pattern);
  if (i >= line.size() || line[i] < '0' || line[i] > '9') return false;
  std::size_t value = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::size_t>(line[i] - '0');
  }
  *out = value;
  return true;
}

}  // namespace

bool read_usage_line(const std::string& line, UsageLine* out) {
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

Status read_usage_log(LogDirectory& directory, const std::function<void(const UsageLine&)>& each,
                      std::size_t* read, std::size_t* skipped) {
  *read = 0;
  *skipped = 0;
  std::vector<std::string> names;
  Status result = usage_log_files(directory, &names);
  for (const std::string& name : names) {
    std::string content;
    const Status status = directory.read(name, &content);
    if (!status.is_ok()) {
      result = Status::io_error("cannot read the usage log: " + status.message());
      continue;
    }
    UsageLine usage;
    std::string line;
    std::size_t from = 0;
    while (from < content.size()) {
      std::size_t end = content.find('\n', from);
      if (end == std::string::npos) end = content.size();
      line.assign(content, from, end - from);
      if (read_usage_line(line, &usage)) {
        each(usage);
        ++*read;
      } else {
        ++*skipped;
      }
      from = end + 1;
    }
  }
  return result;
}

}  // namespace tarn
