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

void append_utf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Four hex digits at `at`; false when they are not.
bool hex4(const std::string& text, std::size_t at, uint32_t* code) {
  if (at + 4 > text.size()) return false;
  uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') value |= static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') value |= static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') value |= static_cast<uint32_t>(c - 'A' + 10);
    else return false;
  }
  *code = value;
  return true;
}

// A JSON string's text from `from` (just after its opening quote) to its
// closing quote, with the escapes undone: client texts (logins, computer
// names) may hold quotes, backslashes and control characters, which the
// writer escapes. False when the string does not end on the line or an
// escape is malformed.
bool json_string_at(const std::string& line, std::size_t from, std::string* out) {
  out->clear();
  for (std::size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') return true;
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= line.size()) return false;
    switch (line[i]) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        uint32_t code = 0;
        if (!hex4(line, i + 1, &code)) return false;
        i += 4;
        uint32_t low = 0;
        // A pair of surrogates is one character beyond the first plane.
        if (code >= 0xD800 && code < 0xDC00 && i + 2 < line.size() && line[i + 1] == '\\' &&
            line[i + 2] == 'u' && hex4(line, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (code >= 0xD800 && code < 0xE000) {
          code = 0xFFFD;
        }
        append_utf8(code, out);
        break;
      }
      default: return false;
    }
  }
  return false;
}

// A client text field: its value with the escapes undone; "" when the line
// does not have it.
void text_field(const std::string& line, const char* pattern, std::string* out) {
  const std::size_t at = line.find(pattern);
  if (at == std::string::npos ||
      !json_string_at(line, at + std::char_traits<char>::length(pattern), out)) {
    out->clear();
  }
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
  // The first of each key is the top level's: a "replace" line's "by" (the
  // new holder) comes after them, and a quote inside a value is escaped.
  text_field(line, "\"token\":\"", &parsed.token);
  text_field(line, "\"login\":\"", &parsed.login);
  text_field(line, "\"computer\":\"", &parsed.computer);
  text_field(line, "\"ip\":\"", &parsed.ip);
  text_field(line, "\"version\":\"", &parsed.version);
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
