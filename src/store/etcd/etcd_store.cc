// Map of this file:
//   start       the first whole read; the watch and sweeper threads
//   copy        waiting for the copy; rereading it whole
//   commit      the difference of a change as one compared transaction
//   update      view, change, commit, again after a failed compare
//   watch       the stream that keeps the copy current
//   sweep       the sweeper key and the batches of expired leases
//   contact     reachability and its two log entries
#include "store/etcd/etcd_store.h"

#include <algorithm>
#include <random>
#include <unordered_set>
#include <utility>

#include "pool/state_text.h"
#include "store/etcd/etcd_history.h"

namespace tarn {
namespace {

// A change gives up after this long (or this many failed compares): its
// client gets no reply and asks again later.
constexpr auto kUpdateTime = std::chrono::seconds(4);
constexpr int kMaxAttempts = 20;
// One exchange with one member.
constexpr int kAttemptMilliseconds = 1500;
// How long a change waits for the watch before it reads the pool whole.
constexpr auto kCatchUpWait = std::chrono::milliseconds(1500);
// etcd collects a lease key this long after its real expiry at the earliest;
// a new etcd lease is taken when the current one would end sooner.
constexpr int64_t kCollectMargin = 600;
// An etcd lease serves the grants and renewals of this long before the next.
constexpr int64_t kCollectReuse = 1800;
// Expired leases swept by one transaction, and changes committed by one
// transaction, at most: etcd refuses more than 128 operations in one, and a
// change writes at most its own lease key (the count and terms come once).
constexpr std::size_t kSweepBatch = 64;
constexpr std::size_t kMaxBatch = 48;
// Failure reads of a transaction, at most (the compared keys, to learn how
// far the copy must catch up); beyond, the change waits for the count key.
constexpr std::size_t kMaxFailureReads = 16;
// The sweeper looks for expired leases this often, and holds the sweeper
// key for this long after its last sweep.
constexpr auto kSweepInterval = std::chrono::milliseconds(1000);
constexpr int64_t kSweeperSeconds = 5;
// The probe asks the cluster at most this often.
constexpr auto kProbeInterval = std::chrono::seconds(1);

std::string instance_name() {
  std::random_device random;
  const uint64_t value = (static_cast<uint64_t>(random()) << 32) ^ random();
  return std::to_string(value);
}

// A lease handed from one holder to another (not only its expiry moved).
bool same_holder(const TokenRecord& a, const TokenRecord& b) {
  TokenRecord moved = b;
  moved.expire_time = a.expire_time;
  return format_record_text(a) == format_record_text(moved);
}

}  // namespace

void register_etcd_store(StoreRegistry& stores) {
  stores.add(kEtcdStoreName, [](const StoreAddress& address, Clock& clock, Log& log,
                                std::unique_ptr<PoolStore>* store) {
    *store = std::make_unique<EtcdStore>(address, clock, log);
    return Status::ok();
  });
}

EtcdStore::EtcdStore(const StoreAddress& address, Clock& clock, Log& log)
    : address_(address),
      members_(address.text()),
      prefix_("/tarn/" + address.pool + "/"),
      sweeper_key_(prefix_ + "sweeper"),
      instance_(instance_name()),
      client_(address, kAttemptMilliseconds),
      clock_(clock),
      log_(log),
      copy_(prefix_) {}

EtcdStore::~EtcdStore() {
  {
    std::lock_guard<std::mutex> lock(closing_mutex_);
    closing_ = true;
  }
  closing_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
  if (sweeper_.joinable()) sweeper_.join();
}

// --- start ---------------------------------------------------------------------

Status EtcdStore::start(Deadline deadline) {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (started_) return Status::ok();
  const Status status = reread(deadline);
  if (!status.is_ok()) return status;
  started_ = true;
  watcher_ = std::thread([this] { watch_loop(); });
  sweeper_ = std::thread([this] { sweep_loop(); });
  return Status::ok();
}

// --- copy ----------------------------------------------------------------------

int64_t EtcdStore::copy_revision() {
  std::lock_guard<std::mutex> lock(copy_mutex_);
  return copy_.revision();
}

Status EtcdStore::reread(Deadline deadline) {
  std::lock_guard<std::mutex> rereading(reread_mutex_);
  EtcdRange range;
  const Status status = client_.range(prefix_, prefix_end(prefix_), deadline, &range);
  note_contact(status);
  if (!status.is_ok()) return status;
  {
    std::lock_guard<std::mutex> lock(copy_mutex_);
    if (range.revision > copy_.revision()) copy_.reset(range.kvs, range.revision);
  }
  copy_moved_.notify_all();
  // A watch that fell behind (a member that stopped answering) starts anew
  // from here.
  restart_watch_ = true;
  return Status::ok();
}

bool EtcdStore::caught_up(const Stale& stale) const {
  if (copy_.revision() < acknowledged_) return false;
  for (const EtcdCompare& compare : stale) {
    if (copy_.key_revision(compare.key) == compare.revision) return false;
  }
  return true;
}

Status EtcdStore::fresh_view(const std::vector<ChangeScope>& scopes, const Stale& stale,
                             Deadline deadline, PoolCopy::View* view) {
  std::unique_lock<std::mutex> lock(copy_mutex_);
  const auto wait_until = std::min(deadline, std::chrono::steady_clock::now() + kCatchUpWait);
  if (!copy_moved_.wait_until(lock, wait_until, [&] { return caught_up(stale); })) {
    // The watch is behind (its stream broke, or its member stopped): a
    // whole read is as current as any commit.
    lock.unlock();
    const Status status = reread(deadline);
    if (!status.is_ok()) return status;
    lock.lock();
  }
  *view = copy_.view(scopes, clock_.now(), kSweepBatch);
  return Status::ok();
}

// --- commit --------------------------------------------------------------------

Status EtcdStore::plan(const PoolCopy::View& view, const PoolState& after, bool grants,
                       Deadline deadline, Commit* commit) {
  using Result = EtcdCompare::Result;
  const std::string& lease_prefix = copy_.lease_prefix();
  std::unordered_set<std::string> kept;
  for (const TokenRecord& record : after.leases) {
    const std::string id = record.token_id;
    kept.insert(id);
    const std::string value = format_record_text(record);
    const auto held = view.before.find(id);
    if (held != view.before.end() && held->second.value == value) continue;
    // A new key must still be absent; a replaced or renewed one unchanged.
    const int64_t revision = held == view.before.end() ? 0 : held->second.mod_revision;
    if (held == view.before.end() || !same_holder(held->second.record, record)) {
      commit->touches_count = true;
    }
    int64_t gc_lease = 0;
    const Status status = gc_lease_for(record.expire_time, deadline, &gc_lease);
    if (!status.is_ok()) return status;
    commit->compares.push_back({lease_prefix + id, "", Result::kEqual, revision});
    commit->operations.push_back({false, lease_prefix + id, value, gc_lease});
  }
  for (const auto& held : view.before) {
    if (kept.count(held.first)) continue;
    commit->touches_count = true;
    commit->compares.push_back(
        {lease_prefix + held.first, "", Result::kEqual, held.second.mod_revision});
    commit->operations.push_back({true, lease_prefix + held.first, std::string(), 0});
  }
  const bool new_terms = !(after.terms == view.state.terms);
  if (commit->touches_count || new_terms || grants) {
    // The rules decided on these terms.
    commit->compares.push_back({copy_.terms_key(), "", Result::kEqual, view.terms_revision});
  }
  if (new_terms) {
    commit->operations.push_back({false, copy_.terms_key(), format_terms_text(after.terms), 0});
  }
  if (commit->touches_count) {
    commit->compares.push_back({copy_.count_key(), "", Result::kEqual, view.count_revision});
    commit->operations.push_back(
        {false, copy_.count_key(), std::to_string(after.held()), 0});
  }
  return Status::ok();
}

Status EtcdStore::gc_lease_for(int64_t expire_time, Deadline deadline, int64_t* id) {
  std::lock_guard<std::mutex> lock(gc_mutex_);
  const int64_t now = clock_.now();
  if (gc_lease_ == 0 || gc_lease_until_ < expire_time + kCollectMargin) {
    const int64_t ttl = std::max<int64_t>(expire_time - now, 60) + kCollectMargin + kCollectReuse;
    const Status status = client_.grant_lease(ttl, deadline, &gc_lease_);
    if (!status.is_ok()) {
      gc_lease_ = 0;
      return status;
    }
    gc_lease_until_ = now + ttl;
  }
  *id = gc_lease_;
  return Status::ok();
}

EtcdStore::Stale EtcdStore::failed_compares(const std::vector<EtcdCompare>& compares,
                                             const std::vector<std::string>& reads,
                                             const EtcdTxnResult& result) {
  Stale stale;
  for (const EtcdCompare& compare : compares) {
    if (std::find(reads.begin(), reads.end(), compare.key) == reads.end()) continue;
    int64_t now_revision = 0;
    for (const EtcdKeyValue& kv : result.seen) {
      if (kv.key == compare.key) now_revision = kv.mod_revision;
    }
    if (now_revision != compare.revision) stale.push_back(compare);
  }
  return stale;
}

Status EtcdStore::confirm(const std::vector<ChangeScope>& scopes, const PoolCopy::View& view,
                          Deadline deadline, Stale* stale) {
  using Kind = ChangeScope::Kind;
  using Result = EtcdCompare::Result;
  stale->clear();
  std::vector<EtcdCompare> compares;
  bool counted = false;
  for (const ChangeScope& scope : scopes) {
    // A sweep that found nothing is told nothing.
    if (scope.kind == Kind::kExpired) continue;
    if (scope.kind != Kind::kLease) counted = true;
    if ((scope.kind != Kind::kLease && scope.kind != Kind::kLeaseAndRoom) ||
        scope.token_id.empty()) {
      continue;
    }
    const std::string key = copy_.lease_prefix() + scope.token_id;
    bool listed = false;
    for (const EtcdCompare& compare : compares) listed = listed || compare.key == key;
    if (listed) continue;
    const auto held = view.before.find(scope.token_id);
    compares.push_back(
        {key, "", Result::kEqual, held == view.before.end() ? 0 : held->second.mod_revision});
  }
  if (compares.empty() && !counted) return Status::ok();
  // The count and the terms: the set of leases and what the rules read.
  compares.push_back({copy_.terms_key(), "", Result::kEqual, view.terms_revision});
  if (counted) compares.push_back({copy_.count_key(), "", Result::kEqual, view.count_revision});
  std::vector<std::string> reads;
  for (const EtcdCompare& compare : compares) reads.push_back(compare.key);
  EtcdTxnResult result;
  const Status status = client_.txn(compares, {}, reads, deadline, &result);
  note_contact(status);
  if (!status.is_ok()) return status;
  if (!result.succeeded) *stale = failed_compares(compares, reads, result);
  return Status::ok();
}

// --- update --------------------------------------------------------------------

Status EtcdStore::update(const Change& change, uint64_t* ticket, const ChangeScope& scope) {
  const Deadline deadline = std::chrono::steady_clock::now() + kUpdateTime;
  *ticket = ++tickets_;
  const Status status = start(deadline);
  if (!status.is_ok()) return status;
  using Kind = ChangeScope::Kind;
  // Grants and sweeps change the count: they go straight to the batches.
  if (scope.kind == Kind::kLeaseAndRoom || scope.kind == Kind::kExpired) {
    return combined(change, scope, deadline);
  }
  bool counted = false;
  const Status alone = attempt({&change}, {scope}, deadline, false, &counted);
  return counted ? combined(change, scope, deadline) : alone;
}

Status EtcdStore::combined(const Change& change, const ChangeScope& scope, Deadline deadline) {
  using Kind = ChangeScope::Kind;
  Waiting me{&change, scope, deadline, false, false, Status()};
  std::unique_lock<std::mutex> lock(batch_mutex_);
  waiting_.push_back(&me);
  while (!me.done) {
    if (!me.taken && std::chrono::steady_clock::now() >= deadline) {
      // Out of time before a batch took it: it leaves the queue, and
      // another waiter may lead.
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &me));
      batch_done_.notify_all();
      return Status::unavailable("the grants at this server are held up (etcd at " + members_ +
                                 " answers slowly)");
    }
    if (batching_) {
      batch_done_.wait_until(lock, deadline);
      continue;
    }
    // This change leads the next batch: the changes waiting, in order, up to
    // what one transaction can hold; a look at the whole pool goes alone.
    batching_ = true;
    std::vector<Waiting*> batch;
    while (!waiting_.empty() && batch.size() < kMaxBatch) {
      Waiting* next = waiting_.front();
      const bool whole =
          next->scope.kind == Kind::kWholePool || next->scope.kind == Kind::kLiveLeases;
      if (whole && !batch.empty()) break;
      batch.push_back(next);
      next->taken = true;
      waiting_.pop_front();
      if (whole) break;
    }
    lock.unlock();
    std::vector<const Change*> changes;
    std::vector<ChangeScope> scopes;
    // The batch has the time of the member that has the most left.
    Deadline batch_deadline = deadline;
    for (const Waiting* waiting : batch) {
      changes.push_back(waiting->change);
      scopes.push_back(waiting->scope);
      batch_deadline = std::max(batch_deadline, waiting->deadline);
    }
    bool counted = false;
    const Status status = attempt(changes, scopes, batch_deadline, true, &counted);
    lock.lock();
    for (Waiting* waiting : batch) {
      waiting->status = status;
      waiting->done = true;
    }
    batching_ = false;
    batch_done_.notify_all();
  }
  return me.status;
}

Status EtcdStore::attempt(const std::vector<const Change*>& changes,
                          const std::vector<ChangeScope>& scopes, Deadline deadline,
                          bool may_count, bool* counted) {
  *counted = false;
  Stale stale;
  for (int tries = 1;; ++tries) {
    if (tries > kMaxAttempts || std::chrono::steady_clock::now() >= deadline) {
      return Status::conflict("the pool in etcd at " + members_ +
                              " was changed by other servers at every one of " +
                              std::to_string(tries - 1) + " tries");
    }
    PoolCopy::View view;
    Status status = fresh_view(scopes, stale, deadline, &view);
    if (!status.is_ok()) return status;
    PoolState state = view.state;
    // The changes run one after the other on one state, as they would on
    // the pool of one server. Even a change that need not be stored is,
    // when it swept a lease: an expiry reported but not stored would be
    // reported again.
    for (const Change* change : changes) (void)(*change)(state);
    Commit commit;
    const bool grants =
        std::any_of(scopes.begin(), scopes.end(), [](const ChangeScope& scope) {
          return scope.kind == ChangeScope::Kind::kLeaseAndRoom;
        });
    status = plan(view, state, grants, deadline, &commit);
    if (!status.is_ok()) return status;
    if (commit.operations.empty()) {
      // Nothing to store, but the answers rest on the view: they hold only
      // once etcd confirms that what the view showed is still there.
      status = confirm(scopes, view, deadline, &stale);
      if (!status.is_ok() || stale.empty()) return status;
      continue;
    }
    if (commit.touches_count && !may_count) {
      *counted = true;
      return Status::ok();
    }
    std::vector<std::string> reads;
    if (commit.compares.size() <= kMaxFailureReads) {
      for (const EtcdCompare& compare : commit.compares) reads.push_back(compare.key);
    } else {
      reads.push_back(copy_.count_key());
    }
    EtcdTxnResult result;
    status = client_.txn(commit.compares, commit.operations, reads, deadline, &result);
    note_contact(status);
    if (status.is_not_found()) {
      // etcd lost the lease that collects the keys (its data was restored, or
      // the lease ran out): the next try takes a new one.
      std::lock_guard<std::mutex> lock(gc_mutex_);
      gc_lease_ = 0;
      continue;
    }
    if (!status.is_ok()) return status;
    if (result.succeeded) {
      std::lock_guard<std::mutex> lock(copy_mutex_);
      acknowledged_ = std::max(acknowledged_, result.revision);
      return Status::ok();
    }
    stale = failed_compares(commit.compares, reads, result);
    if (stale.empty()) {
      // What failed was not read back: a whole read is past it.
      status = reread(deadline);
      if (!status.is_ok()) return status;
    }
  }
}

// --- watch ---------------------------------------------------------------------

void EtcdStore::watch_loop() {
  while (!closing_) {
    int64_t from;
    {
      std::lock_guard<std::mutex> lock(copy_mutex_);
      from = copy_.revision() + 1;
    }
    restart_watch_ = false;
    bool compacted = false;
    const Status status = client_.watch(
        prefix_, prefix_end(prefix_), from,
        [&](const EtcdWatchBatch& batch) {
          if (batch.compacted || batch.canceled) {
            compacted = true;
            return false;
          }
          if (batch.events.empty()) return true;
          {
            std::lock_guard<std::mutex> lock(copy_mutex_);
            for (const EtcdWatchEvent& event : batch.events) copy_.apply(event);
          }
          copy_moved_.notify_all();
          notify_policy();
          return true;
        },
        [this] { return closing_ || restart_watch_; });
    if (closing_) return;
    if (compacted) {
      // The revision the copy stopped at is gone: only a whole read can
      // bring it up to date.
      if (!reread(std::chrono::steady_clock::now() + kUpdateTime).is_ok()) {
        pause(std::chrono::milliseconds(200));
      } else {
        notify_policy();  // on this thread, which never holds the start lock
      }
    } else if (!status.is_ok()) {
      pause(std::chrono::milliseconds(100));
    }
  }
}

// --- policy --------------------------------------------------------------------

Status EtcdStore::read_policy(std::string* text) {
  const Status status = start(std::chrono::steady_clock::now() + kUpdateTime);
  if (!status.is_ok()) return status;
  std::lock_guard<std::mutex> lock(copy_mutex_);
  if (copy_.policy_revision() == 0) return Status::not_found("no policy is stored with the pool");
  *text = copy_.policy_text();
  return Status::ok();
}

Status EtcdStore::write_policy(const std::string& text) {
  const Deadline deadline = std::chrono::steady_clock::now() + kUpdateTime;
  Status status = start(deadline);
  if (!status.is_ok()) return status;
  bool done = false;
  status = client_.txn({}, {EtcdOperation{false, copy_.policy_key(), text, 0}}, deadline, &done);
  note_contact(status);
  if (status.is_ok() && !done) status = Status::io_error("the cluster did not store the policy");
  return status;
}

void EtcdStore::watch_policy(std::function<void(const std::string& text)> changed) {
  std::lock_guard<std::mutex> calling(policy_watch_mutex_);
  policy_watch_ = std::move(changed);
  std::lock_guard<std::mutex> lock(copy_mutex_);
  policy_told_ = copy_.policy_revision();
}

void EtcdStore::notify_policy() {
  std::lock_guard<std::mutex> calling(policy_watch_mutex_);
  if (!policy_watch_) return;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(copy_mutex_);
    if (copy_.policy_revision() == policy_told_) return;
    policy_told_ = copy_.policy_revision();
    text = copy_.policy_text();
  }
  policy_watch_(text);
}

// --- sweep ---------------------------------------------------------------------

void EtcdStore::set_sweep(std::function<void()> sweep) {
  std::lock_guard<std::mutex> lock(sweep_mutex_);
  sweep_ = std::move(sweep);
}

bool EtcdStore::pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(closing_mutex_);
  return !closing_cv_.wait_for(lock, pause, [this] { return closing_.load(); });
}

bool EtcdStore::hold_sweeper() {
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int64_t lease = 0;
  if (!client_.grant_lease(kSweeperSeconds, deadline, &lease).is_ok()) return false;
  // Taken when nobody holds it, kept when this server put it last; a new
  // etcd lease each time, so that the key lasts a few seconds past the last
  // sweep.
  EtcdTxnResult result;
  const Status status = client_.txn(
      {{sweeper_key_, "", EtcdCompare::Result::kEqual, sweeper_revision_}},
      {{false, sweeper_key_, instance_, lease}}, {sweeper_key_}, deadline, &result);
  if (!status.is_ok()) return false;
  if (result.succeeded) {
    sweeper_revision_ = result.revision;
    return true;
  }
  sweeper_revision_ = 0;
  for (const EtcdKeyValue& kv : result.seen) {
    // Put by this server in a round whose reply was lost.
    if (kv.key == sweeper_key_ && kv.value == instance_) sweeper_revision_ = kv.mod_revision;
  }
  return false;
}

void EtcdStore::sweep_loop() {
  // Batches in one round, at most, so that a sweep that keeps failing does
  // not keep the cluster busy.
  constexpr int kBatchesPerRound = 20;
  while (pause(kSweepInterval)) {
    for (int batch = 0; batch < kBatchesPerRound; ++batch) {
      bool expired;
      {
        std::lock_guard<std::mutex> lock(copy_mutex_);
        expired = copy_.has_expired(clock_.now());
      }
      if (!expired || closing_ || !hold_sweeper()) break;
      std::lock_guard<std::mutex> lock(sweep_mutex_);
      if (!sweep_) break;
      // A batch at a time; more batches follow while expired leases remain.
      sweep_();
    }
  }
}

// --- contact -------------------------------------------------------------------

void EtcdStore::note_contact(const Status& status) {
  const bool answered = !status.is_unavailable();
  bool changed;
  {
    std::lock_guard<std::mutex> lock(contact_mutex_);
    changed = answered != reachable_;
    reachable_ = answered;
    last_contact_ = std::chrono::steady_clock::now();
    contacted_ = true;
  }
  if (!changed) return;
  if (answered) {
    log_.info("The etcd cluster of the pool (%s) can be reached again; the pool is served.",
              members_.c_str());
  } else {
    log_.warn("The etcd cluster of the pool (%s) cannot be reached: %s. Requests that need the "
              "pool are closed without a reply, and /tarn/ping does not answer, until it is back.",
              members_.c_str(), status.message().c_str());
  }
}

Status EtcdStore::check_access(Deadline deadline) {
  EtcdRange range;
  const Status status = client_.range(copy_.terms_key(), "", deadline, &range, true);
  if (status.is_ok() || status.is_unavailable()) return status;
  return status.prefixed("etcd (" + client_.members() + ") cannot be used");
}

std::unique_ptr<PoolHistory> EtcdStore::open_history() {
  return std::make_unique<EtcdHistory>(address_);
}

bool EtcdStore::reachable() {
  std::lock_guard<std::mutex> probing(probe_mutex_);
  {
    std::lock_guard<std::mutex> lock(contact_mutex_);
    if (contacted_ && std::chrono::steady_clock::now() - last_contact_ < kProbeInterval) {
      return reachable_;
    }
  }
  EtcdRange range;
  const Status status = client_.range(copy_.terms_key(), "",
                                      std::chrono::steady_clock::now() + std::chrono::seconds(2),
                                      &range, true);
  note_contact(status);
  return !status.is_unavailable();
}

}  // namespace tarn

