// read_usage_log: reads back the usage log (one file per UTC month,
// usage-YYYY-MM.log, one JSON object per line) for the history the views
// show. Only what the counters, charts and the table of who used the tokens
// need is taken from each line:
//
//   {"seq":12,"time":"2026-12-12T14:05:09Z","event":"deny","token":"PC-7",
//    "login":"ann","computer":"pc7","ip":"10.0.0.7","version":"2.1",
//    "in_use":3,"reason":"pool_full","mac":"..."}
//     -> UsageLine{"deny", 1797084309, 3, "pool_full", "PC-7", "ann", "pc7",
//                  "10.0.0.7", "2.1"}
//
// The lines are read as the server wrote them (keys in a fixed order), with a
// plain scan rather than a JSON parser: a year of renewals is millions of
// lines, and all of them are read at every start. The chain of MACs is not
// checked here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log_directory.h"
#include "platform/status.h"

namespace tarn {

struct UsageLine {
  UsageLine() = default;
  UsageLine(std::string event_name, int64_t at, std::size_t count, std::string why = "")
      : event(std::move(event_name)), time(at), in_use(count), reason(std::move(why)) {}

  std::string event;   // grant, deny, renew, renew_refused, replace, expire, ...
  int64_t time = 0;    // seconds since 1970 UTC
  std::size_t in_use = 0;
  std::string reason;  // deny only: pool_full, wrong_version or policy
  // The lease's token id and holder, where the line names them ("" where
  // not: start, stop, and the holder of renew_refused). A "replace" line
  // names the holder whose lease was taken away, not the new one.
  std::string token;
  std::string login;
  std::string computer;
  std::string ip;
  std::string version;
};

// One line of the log; false when the line lacks the event, the time or the
// in-use count (a line cut off by a crash, or not the log's at all).
bool read_usage_line(const std::string& line, UsageLine* out);

// Hands every readable line of every file, oldest first, to `each`, and
// counts the lines it could not read in `skipped`. A directory that does not
// exist holds no log; a file that cannot be read is an error that names it
// (the files after it are still read).
Status read_usage_log(LogDirectory& directory, const std::function<void(const UsageLine&)>& each,
                      std::size_t* read, std::size_t* skipped);

}  // namespace tarn
