// tarn::LeaseSpans: who held the tokens lately, for the table of use per
// login and per group. It keeps, for the last 30 days, each lease as a span
// of time with its holder (login, computer, address, version) and each
// refused request with the holder that asked; nothing older. Like the
// usage history it is filled once from the usage log at start (add) and
// then kept up to date from the pool's lease events, so that a page never
// reads the log again.
//
//   tarn::LeaseSpans spans;
//   read_usage_log(dir, [&](const UsageLine& l) { spans.add(l); }, &n, &bad);
//   spans.note_read(status, bad);
//   pool.add_observer(&spans);
//   UseRecords records = spans.records(platform.now());
//
// A lease is known by its token id (a pool holds at most one lease per id).
// Its span runs from its grant to its release, force release, replacement or
// expiry; as the log says when an expiry was noticed rather than when it
// fell due, no span runs past the lease's last grant or renewal plus the
// time that gave it (two hours, or the renewal period).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "pool/lease_event.h"
#include "usage/usage_log_reader.h"

namespace tarn {

// A lease's or a request's holder as the usage log names it.
struct HolderNames {
  std::string login;
  std::string computer;
  std::string ip;
  std::string version;
};

// A lease that ended: held from `start` up to `end` (seconds since 1970 UTC).
struct EndedSpan {
  std::size_t holder = 0;  // index into UseRecords::holders
  int64_t start = 0;
  int64_t end = 0;
};

// A lease with no end seen yet: held since `start`, at most until `until`.
struct OpenSpan {
  std::size_t holder = 0;
  std::string token;
  int64_t start = 0;
  int64_t until = 0;
};

struct Refusal {
  std::size_t holder = 0;
  int64_t time = 0;
};

// A copy of what the spans hold about the window, to be read without the lock.
struct UseRecords {
  std::vector<HolderNames> holders;
  std::vector<EndedSpan> ended;
  std::vector<OpenSpan> open;
  std::vector<Refusal> refusals;
  // How the usage log was read at start: lines that could not be read, and
  // the error of a file that could not be read at all ("" when none).
  std::size_t unreadable_lines = 0;
  std::string read_error;
};

class LeaseSpans final : public LeaseObserver {
 public:
  static constexpr int64_t kWindowSeconds = 30 * 86400;

  LeaseSpans();

  // One line of the usage log, in the order of the log.
  void add(const UsageLine& line);
  // How reading the log went: the reader's status and the lines it skipped.
  void note_read(const Status& status, std::size_t unreadable_lines);
  void on_lease_event(const LeaseEvent& event) override;

  // What touches the 30 days before `now`: the spans that end in them, the
  // open ones, and the refusals in them.
  UseRecords records(int64_t now) const;

 private:
  struct Open {
    std::size_t holder;
    int64_t start;
    int64_t until;
  };
  enum class Step { kNone, kGrant, kRenew, kEnd, kRefuse };

  void apply(Step step, const std::string& token, HolderNames holder, int64_t time,
             int64_t lasts);
  std::size_t holder_index(HolderNames holder);
  void end_span(std::unordered_map<std::string, Open>::iterator open, int64_t time);
  void forget_before(int64_t time);
  void drop_unused_holders();

  mutable std::mutex mutex_;
  std::vector<HolderNames> holders_;
  std::unordered_map<std::string, std::size_t> holder_index_;  // by the names joined
  std::size_t compact_at_;  // holders_ size at which unused ones are dropped
  std::unordered_map<std::string, Open> open_;  // by token id
  std::deque<EndedSpan> ended_;  // in the order they ended
  std::deque<Refusal> refusals_;  // in time order
  int64_t next_open_scan_ = INT64_MIN;  // when to look for open spans long run out
  std::size_t unreadable_lines_ = 0;
  std::string read_error_;
};

}  // namespace tarn
