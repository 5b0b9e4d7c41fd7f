// The usage log's chain: each line ends with a MAC, HMAC-SHA256 keyed with
// the log secret over the previous line's MAC (as hex; "" before the first
// line ever), "\n", and the line's text up to `,"mac":`. Changing, removing,
// inserting or moving a line breaks the chain at that line, and only the
// holder of the secret can write a line that continues it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace tarn {

// Longer than any line the server writes (each field it records is at most a
// few KiB, escaped): a longer line is not an entry, and a reader stops there.
constexpr std::size_t kMaxUsageLineBytes = std::size_t{1} << 20;

// Bytes from hex digits (to_hex of pool/md5.h, back); false on an odd length
// or a character that is no hex digit.
bool from_hex(const std::string& hex, std::string* bytes);

// Seals an entry (a JSON object without its closing brace) after the line
// whose MAC is `previous_mac`: `*line` is the whole line with its "\n",
// `*mac` the new MAC as hex.
Status seal_entry(const std::string& key, const std::string& previous_mac,
                  const std::string& entry, std::string* line, std::string* mac);

// The seq and mac of a sealed line, for continuing the chain; false when the
// line is not one.
bool read_sealed_line(const std::string& line, uint64_t* seq, std::string* mac);

// What a walk along the chain found.
struct ChainReport {
  bool intact = false;
  std::size_t entries = 0;   // lines read
  std::string problem;       // the first break: "<file> line <n>: <what>"
  std::string note;          // something the walk could not check
};

// Walks the lines of `files` (name, content) in order as one chain. With
// `from_first_entry`, the chain must start at seq 1 with no previous MAC;
// otherwise a first line after seq 1 is taken as given (a single file of a
// longer log: its predecessor is elsewhere).
ChainReport check_chain(const std::string& key,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        bool from_first_entry);

}  // namespace tarn
