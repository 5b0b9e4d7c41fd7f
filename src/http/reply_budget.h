// tarn::ReplyBudget: bounds the memory that replies not yet sent may hold.
// A reply lives from the moment it is built until the client has taken it
// or its connection ends, so clients that ask for a large view and never
// read would otherwise make the server hold a copy each, without bound.
// Replies up to `small_bytes` (the token protocol's) always pass; larger ones
// share `budget_bytes`, and one that would go beyond it is dropped (its
// connection is closed without a reply, as for any request the server cannot
// serve). Views are built a few at a time, so that the copies being built
// are bounded too, and none is built while the budget is spent.
//
//   ReplyBudget budget(64 << 20, 16 << 10);
//   ReplyBudget::Build build(budget, give_up); // waits for a turn, not past give_up
//   if (!build.room()) return;                 // spent or late: close without a reply
//   ... build the reply ...
//   ReplyBudget::Hold hold(budget, reply.size());
//   if (hold.granted()) write(reply);
//   // when the hold ends, budget.should_give_back() tells whether freed
//   // memory is worth returning to the system now
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tarn {

class ReplyBudget {
 public:
  // Views built at once.
  static constexpr int kBuilds = 2;

  ReplyBudget(std::size_t budget_bytes, std::size_t small_bytes)
      : budget_(budget_bytes), small_(small_bytes) {}

  // A turn to build a large reply, held while it lives. A request whose
  // deadline passes before its turn comes gets none: its connection is
  // closed by then, and building for it would only delay those still open.
  class Build {
   public:
    Build(ReplyBudget& budget, std::chrono::steady_clock::time_point give_up);
    ~Build();
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;
    // False when the budget is spent or no turn came in time: building now
    // would be wasted.
    bool room() const { return room_; }

   private:
    ReplyBudget& budget_;
    bool turn_ = false;
    bool room_ = false;
  };

  // One reply's bytes, held until it has been written.
  class Hold {
   public:
    Hold(ReplyBudget& budget, std::size_t bytes);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    bool granted() const { return bytes_ != kRefused; }

   private:
    ReplyBudget& budget_;
    const std::size_t bytes_;  // counted against the budget; 0 for a small reply
  };

  // True once (then false again) when enough large replies have ended since
  // memory was last given back that doing so is worth its cost: when none is
  // in flight any more and a sixteenth of the budget was freed, or after the
  // whole budget's worth was.
  bool should_give_back();
  std::size_t in_flight() const;

 private:
  static constexpr std::size_t kRefused = static_cast<std::size_t>(-1);
  // The bytes counted for a reply of `bytes`, or kRefused.
  std::size_t take(std::size_t bytes);
  void give(std::size_t bytes);

  const std::size_t budget_;
  const std::size_t small_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  int building_ = 0;
  std::size_t in_flight_ = 0;
  std::size_t freed_ = 0;  // large reply bytes ended since memory was last given back
};

}  // namespace tarn
