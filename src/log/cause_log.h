// tarn::CauseLog: why requests go unanswered, told to the operator once per
// cause. A store that keeps failing, or a client that keeps sending the same
// unreadable text, writes one entry, not one per request; a cause that is
// still there an hour later is told again, so that it is not forgotten.
//
//   CauseLog causes(log, clock);
//   causes.note(reply.cause);  // nothing for Ok
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/status.h"

namespace tarn {

class CauseLog {
 public:
  // A cause is told again when it was last told this long ago.
  static constexpr int64_t kRepeatSeconds = 3600;

  CauseLog(Log& log, Clock& clock) : log_(log), clock_(clock) {}
  CauseLog(const CauseLog&) = delete;
  CauseLog& operator=(const CauseLog&) = delete;

  // Logs `cause` unless it is Ok or the same cause (code and message) was
  // told within the last kRepeatSeconds: a WARN entry for a request that is
  // not well formed, an ERROR entry for anything else.
  void note(const Status& cause);

 private:
  struct Told {
    Status cause;
    int64_t at;
  };
  // Causes told, the oldest first; a few, since causes alternate (one
  // member's error, then another's) more than they accumulate.
  static constexpr std::size_t kKept = 16;

  bool told_recently(const Status& cause, int64_t now);

  Log& log_;
  Clock& clock_;
  std::mutex mutex_;
  std::vector<Told> told_;
};

}  // namespace tarn
