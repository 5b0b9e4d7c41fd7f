/*
 * Holds back repeated reports of a non-Ok cause. Under the mutex it checks and updates a short
 * list of causes with the times they were told, then logs outside the lock.
 */
#include "log/cause_log.h"

namespace tarn {

bool CauseLog::told_recently(const Status& cause, int64_t now) {
  for (auto it = told_.begin(); it != told_.end(); ++it) {
    if (it->cause != cause) continue;
    if (now - it->at < kRepeatSeconds) return true;
    told_.erase(it);
    break;
  }
  // A stale or new cause goes to the back, and a full list evicts the front, oldest entry.
  if (told_.size() >= kKept) told_.erase(told_.begin());
  told_.push_back({cause, now});
  return false;
}

void CauseLog::note(const Status& cause) {
  if (cause.is_ok()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (told_recently(cause, clock_.now())) return;
  }
  constexpr const char kFormat[] = "A request is closed without a reply: %s.";
  if (cause.is_invalid_argument()) {
    log_.warn(kFormat, cause.message().c_str());
  } else {
    log_.error(kFormat, cause.message().c_str());
  }
}

}  // namespace tarn
