#include "pool/state_text.h"

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace tarn {
namespace {

constexpr char kSeparator = '|';
// Fields a record needs before it is taken: type, day, id, lease hours, login,
// IP, start and expiry. Computer and application version may be missing.
constexpr std::size_t kRecordRequiredFields = 8;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Signed decimal prefix as the C library's strtol reads it: leading white
// space, an optional sign, digits up to the first non-digit; no digits give 0
// and a value out of range stops at the nearest limit.
int64_t decimal_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulated as a negative number, whose range is one wider.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) {
      value = kMin;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t int32_prefix(std::string_view text) {
  const int64_t value = decimal_prefix(text);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// The small record numbers are stored one higher than their value; the
// subtraction is done at full width and wraps into the field, so that every
// value comes back unchanged and a non-number comes back as 0 - 1.
int64_t stored_small_number(std::string_view text) {
  return static_cast<int64_t>(static_cast<uint64_t>(decimal_prefix(text)) - 1);
}

std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(kSeparator, begin);
    if (end == std::string_view::npos) {
      fields.push_back(text.substr(begin));
      return fields;
    }
    fields.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// Hands out the fields in order; past the end it gives empty fields, so a
// text that ends early reads like one whose missing fields are empty.
class FieldReader {
 public:
  explicit FieldReader(std::string_view text) : fields_(split_fields(text)) {}

  bool ended() const { return next_ >= fields_.size(); }
  std::size_t left() const { return ended() ? 0 : fields_.size() - next_; }
  std::string_view next() { return ended() ? std::string_view() : fields_[next_++]; }
  std::string next_text() { return unescape_state_field(std::string(next())); }

 private:
  std::vector<std::string_view> fields_;
  std::size_t next_ = 0;
};

// Appends `text` escaped; formatting goes through here so that a save of a
// large pool makes no string per field.
void append_escaped(const std::string& text, std::string& out) {
  for (char c : text) {
    if (c == '%') {
      out += "%25";
    } else if (c == kSeparator) {
      out += "%7C";
    } else {
      out += c;
    }
  }
}

void append_record(const TokenRecord& record, std::string& out) {
  out += std::to_string(record.token_type + 1);
  out += kSeparator;
  out += std::to_string(static_cast<int64_t>(record.maintenance_day) + 1);
  out += kSeparator;
  append_escaped(record.token_id, out);
  out += kSeparator;
  out += std::to_string(record.lease_hours + 1);
  out += kSeparator;
  append_escaped(record.login, out);
  out += kSeparator;
  append_escaped(record.ip, out);
  out += kSeparator;
  out += std::to_string(record.start_time);
  out += kSeparator;
  out += std::to_string(record.expire_time);
  out += kSeparator;
  append_escaped(record.computer, out);
  out += kSeparator;
  append_escaped(record.app_version, out);
}

TokenRecord read_record(FieldReader& fields) {
  TokenRecord record;
  record.token_type = static_cast<uint8_t>(stored_small_number(fields.next()));
  record.maintenance_day =
      static_cast<int32_t>(static_cast<uint32_t>(stored_small_number(fields.next())));
  record.set_token_id(fields.next_text());
  record.lease_hours = static_cast<uint8_t>(stored_small_number(fields.next()));
  record.login = fields.next_text();
  record.ip = fields.next_text();
  record.start_time = decimal_prefix(fields.next());
  record.expire_time = decimal_prefix(fields.next());
  if (!fields.ended()) record.computer = fields.next_text();
  if (!fields.ended()) record.app_version = fields.next_text();
  return record;
}

}  // namespace

std::string escape_state_field(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(text, out);
  return out;
}

std::string unescape_state_field(const std::string& field) {
  if (field.find('%') == std::string::npos) return field;
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const std::string_view rest = std::string_view(field).substr(i, 3);
    if (rest == "%25") {
      out += '%';
      i += 2;
    } else if (rest == "%7C" || rest == "%7c") {
      out += kSeparator;
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string format_record_text(const TokenRecord& record) {
  std::string out;
  append_record(record, out);
  return out;
}

bool parse_record_text(const std::string& text, TokenRecord* record) {
  FieldReader fields(text);
  if (fields.left() < kRecordRequiredFields) return false;
  *record = read_record(fields);
  return true;
}

std::string format_terms_text(const PoolTerms& terms) {
  std::string out = std::to_string(terms.token_count);
  out += kSeparator;
  append_escaped(terms.definition_text, out);
  out += kSeparator;
  out += std::to_string(terms.maintenance_until);
  out += kSeparator;
  append_escaped(terms.required_app_version, out);
  return out;
}

PoolTerms parse_terms_text(const std::string& text) {
  FieldReader fields(text);
  PoolTerms terms;
  terms.token_count = int32_prefix(fields.next());
  terms.definition_text = fields.next_text();
  terms.maintenance_until = decimal_prefix(fields.next());
  terms.required_app_version = fields.next_text();
  return terms;
}

std::string format_state_text(const StoredState& state) {
  const PoolState& pool = state.pool;
  std::string out;
  // Roughly one hundred bytes per record; one allocation for the usual pool.
  out.reserve(64 + pool.terms.definition_text.size() + 100 * pool.leases.size());
  out += std::to_string(pool.terms.token_count);
  out += kSeparator;
  append_escaped(pool.terms.definition_text, out);
  out += kSeparator;
  out += std::to_string(pool.terms.maintenance_until);
  out += kSeparator;
  out += std::to_string(state.port);
  out += kSeparator;
  out += std::to_string(pool.leases.size());
  for (const TokenRecord& record : pool.leases) {
    out += kSeparator;
    append_record(record, out);
  }
  out += kSeparator;
  out += pool.state_flag ? 'T' : 'F';
  out += kSeparator;
  append_escaped(pool.terms.required_app_version, out);
  out += kSeparator;
  append_escaped(state.host_address, out);
  return out;
}

void parse_state_text(const std::string& text, StoredState& state) {
  PoolState& pool = state.pool;
  FieldReader fields(text);
  pool.terms.token_count = int32_prefix(fields.next());
  pool.terms.definition_text = fields.next_text();
  pool.terms.maintenance_until = decimal_prefix(fields.next());
  state.port = int32_prefix(fields.next());
  const int32_t count = int32_prefix(fields.next());
  for (int32_t i = 0; i < count && fields.left() >= kRecordRequiredFields; ++i) {
    pool.leases.push_back(read_record(fields));
  }
  if (!fields.ended()) {
    const std::string_view flag = fields.next();
    pool.state_flag = !flag.empty() && flag[0] == 'T';
  }
  if (!fields.ended()) pool.terms.required_app_version = fields.next_text();
  if (!fields.ended()) state.host_address = fields.next_text();
}

}  // namespace tarn
