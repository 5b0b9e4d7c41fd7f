#include "report/lease_spans.h"

#include <algorithm>
#include <utility>

#include "pool/pool_definition.h"

namespace tarn {
namespace {

// Open spans whose lease ran out long ago (its end went to another server's
// log, or was lost) are looked for at most once per this many seconds.
constexpr int64_t kOpenScanInterval = 3600;
constexpr std::size_t kFewestHoldersKept = 1024;

std::string holder_key(const HolderNames& names) {
  std::string key;
  for (const std::string* part : {&names.login, &names.computer, &names.ip, &names.version}) {
    key += std::to_string(part->size());
    key += ':';
    key += *part;
  }
  return key;
}

int64_t grant_seconds() { return int64_t{pool_definition().lease_hours} * 3600; }
int64_t renewal_seconds() { return pool_definition().renewal_seconds; }

}  // namespace

LeaseSpans::LeaseSpans() : compact_at_(kFewestHoldersKept) {}

void LeaseSpans::add(const UsageLine& line) {
  Step step = Step::kNone;
  int64_t lasts = 0;
  if (line.event == "grant") {
    step = Step::kGrant;
    lasts = grant_seconds();
  } else if (line.event == "renew") {
    step = Step::kRenew;
    lasts = renewal_seconds();
  } else if (line.event == "release" || line.event == "force_release" ||
             line.event == "replace" || line.event == "expire") {
    step = Step::kEnd;
  } else if (line.event == "deny") {
    step = Step::kRefuse;
  }
  if (step == Step::kNone) return;
  std::lock_guard<std::mutex> lock(mutex_);
  apply(step, line.token, {line.login, line.computer, line.ip, line.version}, line.time, lasts);
}

void LeaseSpans::note_read(const Status& status, std::size_t unreadable_lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  unreadable_lines_ = unreadable_lines;
  read_error_ = status.is_ok() ? std::string() : status.message();
}

void LeaseSpans::on_lease_event(const LeaseEvent& event) {
  Step step = Step::kNone;
  int64_t lasts = 0;
  switch (event.kind) {
    case LeaseEventKind::kGranted:
      step = Step::kGrant;
      lasts = grant_seconds();
      break;
    case LeaseEventKind::kRenewed:
      step = Step::kRenew;
      lasts = renewal_seconds();
      break;
    case LeaseEventKind::kReplaced:
    case LeaseEventKind::kExpired:
    case LeaseEventKind::kReleased:
    case LeaseEventKind::kForceReleased:
      step = Step::kEnd;
      break;
    case LeaseEventKind::kRefusedPoolFull:
    case LeaseEventKind::kRefusedWrongVersion:
    case LeaseEventKind::kRefusedPolicy:
      step = Step::kRefuse;
      break;
    case LeaseEventKind::kRenewalRefused:
      break;
  }
  if (step == Step::kNone) return;
  const TokenRecord& r = event.record;
  std::lock_guard<std::mutex> lock(mutex_);
  apply(step, r.token_id, {r.login, r.computer, r.ip, r.app_version}, event.time, lasts);
}

// Called with the lock held.
void LeaseSpans::apply(Step step, const std::string& token, HolderNames holder, int64_t time,
                       int64_t lasts) {
  forget_before(time - kWindowSeconds);
  auto open = open_.find(token);
  switch (step) {
    case Step::kNone:
      return;
    case Step::kGrant:
      // A grant of an id still open means its end was not seen: it ended here.
      if (open != open_.end()) end_span(open, time);
      open_.emplace(token, Open{holder_index(std::move(holder)), time, time + lasts});
      return;
    case Step::kRenew:
      // A renewal of a lease whose grant is not in the log (an older log
      // moved away) shows it held from here on.
      if (open == open_.end()) {
        open_.emplace(token, Open{holder_index(std::move(holder)), time, time + lasts});
      } else {
        open->second.until = time + lasts;
      }
      return;
    case Step::kEnd:
      if (open != open_.end()) end_span(open, time);
      return;
    case Step::kRefuse:
      refusals_.push_back({holder_index(std::move(holder)), time});
      return;
  }
}

std::size_t LeaseSpans::holder_index(HolderNames holder) {
  std::string key = holder_key(holder);
  const auto known = holder_index_.find(key);
  if (known != holder_index_.end()) return known->second;
  if (holders_.size() >= compact_at_) {
    drop_unused_holders();
    compact_at_ = std::max(kFewestHoldersKept, 2 * holders_.size());
  }
  holders_.push_back(std::move(holder));
  holder_index_.emplace(std::move(key), holders_.size() - 1);
  return holders_.size() - 1;
}

void LeaseSpans::end_span(std::unordered_map<std::string, Open>::iterator open, int64_t time) {
  const Open& span = open->second;
  // An expiry is noticed when the pool is next swept, which may be long
  // after the lease ran out.
  ended_.push_back({span.holder, span.start, std::max(span.start, std::min(time, span.until))});
  open_.erase(open);
}

void LeaseSpans::forget_before(int64_t time) {
  while (!ended_.empty() && ended_.front().end < time) ended_.pop_front();
  while (!refusals_.empty() && refusals_.front().time < time) refusals_.pop_front();
  if (time < next_open_scan_) return;
  next_open_scan_ = time + kOpenScanInterval;
  for (auto it = open_.begin(); it != open_.end();) {
    it = it->second.until < time ? open_.erase(it) : std::next(it);
  }
}

// Renumbers the holders that a span or refusal still names and forgets the
// rest, so that a stream of requests under ever new names does not grow the
// list beyond what the window holds.
void LeaseSpans::drop_unused_holders() {
  std::vector<std::size_t> renumbered(holders_.size(), holders_.size());
  std::vector<HolderNames> kept;
  auto keep = [&](std::size_t& index) {
    if (renumbered[index] == holders_.size()) {
      renumbered[index] = kept.size();
      kept.push_back(std::move(holders_[index]));
    }
    index = renumbered[index];
  };
  for (EndedSpan& span : ended_) keep(span.holder);
  for (auto& open : open_) keep(open.second.holder);
  for (Refusal& refusal : refusals_) keep(refusal.holder);
  holders_ = std::move(kept);
  holder_index_.clear();
  for (std::size_t i = 0; i < holders_.size(); ++i) holder_index_.emplace(holder_key(holders_[i]), i);
}

UseRecords LeaseSpans::records(int64_t now) const {
  const int64_t from = now - kWindowSeconds;
  UseRecords out;
  std::lock_guard<std::mutex> lock(mutex_);
  out.holders = holders_;
  for (const EndedSpan& span : ended_) {
    if (span.end >= from) out.ended.push_back(span);
  }
  out.open.reserve(open_.size());
  for (const auto& open : open_) {
    out.open.push_back({open.second.holder, open.first, open.second.start, open.second.until});
  }
  for (const Refusal& refusal : refusals_) {
    if (refusal.time >= from) out.refusals.push_back(refusal);
  }
  out.unreadable_lines = unreadable_lines_;
  out.read_error = read_error_;
  return out;
}

}  // namespace tarn
