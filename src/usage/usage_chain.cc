/*
 * Seals usage log lines into an HMAC-SHA256 chain and checks such a chain. Each sealed line is its
 * entry followed by `,"mac":"`, 64 lower-case hex digits and `"}`. The MAC covers the previous
 * line's MAC, a newline and the entry, so changing, removing, inserting or reordering a line
 * breaks the link at that line. check_chain splits the files into lines and walks them as one
 * chain, starting from an empty MAC and sequence 0. It stops at the first line that does not
 * follow and uses describe_break to name what happened there.
 */
#include "usage/usage_chain.h"

#include <nlohmann/json.hpp>

#include "platform/crypto.h"
#include "pool/md5.h"

namespace tarn {
namespace {

constexpr const char kMacKey[] = ",\"mac\":\"";
// With the 8-character key, the tail is 8 + 64 + 2 = 74 characters.
constexpr std::size_t kMacHexLength = 64;
// `,"mac":"` + 64 hex digits + `"}`.
constexpr std::size_t kMacTailLength = sizeof kMacKey - 1 + kMacHexLength + 2;

bool is_lower_hex(const std::string& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// One line of a file as the walk sees it.
struct Line {
  // Points at a file name in the vector given to check_chain, which outlives every Line.
  const std::string* file = nullptr;
  std::size_t number = 0;
  bool sealed = false;  // shaped like a sealed entry
  bool too_long = false;  // over kMaxUsageLineBytes: not read at all
  uint64_t seq = 0;
  std::string mac;
  std::string entry;    // the text before `,"mac":`
};

Line read_line(const std::string& file, std::size_t number, const std::string& text) {
  Line line;
  line.file = &file;
  line.number = number;
  line.too_long = text.size() > kMaxUsageLineBytes;
  if (line.too_long) return line;
  line.sealed = read_sealed_line(text, &line.seq, &line.mac);
  // Cutting off the tail leaves the entry exactly as seal_entry signed it.
  if (line.sealed) line.entry = text.substr(0, text.size() - kMacTailLength);
  return line;
}

bool chains_from(const std::string& key, const Line& line, const std::string& previous_mac) {
  if (!line.sealed) return false;
  std::string mac;
  if (!hmac_sha256(key, previous_mac + "\n" + line.entry, &mac).is_ok()) return false;
  return to_hex(mac) == line.mac;
}

std::string where(const Line& line) {
  return *line.file + " line " + std::to_string(line.number);
}

// Names the break at `line`, the first that does not continue the chain from
// (previous_mac, previous_seq); `next` is the line after it, if any.
std::string describe_break(const std::string& key, const Line& line, const Line* next,
                           const std::string& previous_mac, uint64_t previous_seq) {
  const uint64_t expected = previous_seq + 1;
  if (line.too_long) {
    return where(line) + ": longer than " + std::to_string(kMaxUsageLineBytes) +
           " bytes (not a usage log entry)";
  }
  // A next line that chains from the previous MAC means this line sits between two consecutive
  // entries.
  const bool next_skips_it = next && chains_from(key, *next, previous_mac);
  if (!line.sealed) {
    return where(line) + (next_skips_it ? ": inserted (not a usage log entry)"
                                        : ": changed (not a usage log entry)");
  }
  const bool next_follows_it = next && chains_from(key, *next, line.mac);
  if (line.seq == expected) {
    return where(line) + (next_skips_it ? ": inserted" : ": changed (its MAC does not match)");
  }
  if (line.seq > expected) {
    if (next_follows_it && next->seq == expected + 1) {
      return where(line) + ": changed (its MAC does not match)";
    }
    // With previous_seq 4 and this line's seq 7, the message says that entries 5 to 6 are missing.
    const std::string missing =
        line.seq == expected + 1
            ? "entry " + std::to_string(expected) + " is"
            : "entries " + std::to_string(expected) + " to " + std::to_string(line.seq - 1) + " are";
    return where(line) + ": " + missing + " missing before this line (removed or moved)";
  }
  if (next_skips_it) return where(line) + ": inserted (a copy of entry " + std::to_string(line.seq) + ")";
  return where(line) + ": out of order (entry " + std::to_string(line.seq) + " after entry " +
         std::to_string(previous_seq) + "; moved)";
}

}  // namespace

// Accepts upper- and lower-case digits. On an odd length or any other character it returns false
// and leaves `*bytes` unchanged.
bool from_hex(const std::string& hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  *bytes = std::move(out);
  return true;
}

Status seal_entry(const std::string& key, const std::string& previous_mac,
                  const std::string& entry, std::string* line, std::string* mac) {
  std::string digest;
  Status status = hmac_sha256(key, previous_mac + "\n" + entry, &digest);
  if (!status.is_ok()) return status;
  *mac = to_hex(digest);
  *line = entry + kMacKey + *mac + "\"}\n";
  return Status::ok();
}

bool read_sealed_line(const std::string& line, uint64_t* seq, std::string* mac) {
  // A line no longer than the tail has no entry before it, so it is never sealed.
  if (line.size() <= kMacTailLength) return false;
  const std::size_t tail = line.size() - kMacTailLength;
  if (line.compare(tail, sizeof kMacKey - 1, kMacKey) != 0 ||
      line.compare(line.size() - 2, 2, "\"}") != 0) {
    return false;
  }
  const std::string hex = line.substr(tail + sizeof kMacKey - 1, kMacHexLength);
  if (!is_lower_hex(hex)) return false;
  // The tail's shape is not enough: the whole line must also be valid JSON with an unsigned "seq"
  // field.
  const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return false;
  const auto found = object.find("seq");
  if (found == object.end() || !found->is_number_unsigned()) return false;
  *seq = found->get<uint64_t>();
  *mac = hex;
  return true;
}

ChainReport check_chain(const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        bool from_first_entry) {
  std::vector<Line> lines;
  for (const auto& file : files) {
    const std::string& content = file.second;
    std::size_t start = 0, number = 0;
    // Lines are numbered from 1 in each file, but the chain runs across files. A final newline
    // adds no empty line, while an empty line inside a file is read and breaks the chain.
    while (start < content.size()) {
      std::size_t end = content.find('\n', start);
      if (end == std::string::npos) end = content.size();
      lines.push_back(read_line(file.first, ++number, content.substr(start, end - start)));
      start = end + 1;
    }
  }
  ChainReport report;
  // Counts every line read, including the one that breaks the chain; with no lines, the report is
  // intact and counts 0.
  report.entries = lines.size();
  std::string previous_mac;
  uint64_t previous_seq = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    // When the files do not start at the log's beginning, a first sealed line with a seq other
    // than 1 is accepted unchecked, and its MAC and seq seed the rest of the walk.
    if (i == 0 && !from_first_entry && line.sealed && line.seq != 1) {
      report.note = where(line) + " continues an earlier file and was not checked against it";
    } else if (!(chains_from(key, line, previous_mac) && line.seq == previous_seq + 1)) {
      report.problem = describe_break(key, line, i + 1 < lines.size() ? &lines[i + 1] : nullptr,
                                      previous_mac, previous_seq);
      return report;
    }
    previous_mac = line.mac;
    previous_seq = line.seq;
  }
  report.intact = true;
  return report;
}

}  // namespace tarn
