// Map of this file:
//   coding      the terms value; lease keys and values
//   read        the whole pool at one revision
//   commit      the difference as one compared transaction
//   update      read, change, commit, again on conflict, within the deadline
//   contact     reachability and its two log entries
#include "store/etcd_store.h"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "pool/state_text.h"
#include "store/open_etcd_store.h"

namespace tarn {
namespace {

// A change gives up after this long (or this many conflicts): its client
// gets no reply and asks again later.
constexpr auto kUpdateTime = std::chrono::seconds(4);
constexpr int kMaxAttempts = 40;
// One exchange with one member.
constexpr int kAttemptMilliseconds = 1500;
// etcd collects a lease key this long after its real expiry at the earliest;
// a new etcd lease is taken when the current one would end sooner.
constexpr int64_t kCollectMargin = 600;
// An etcd lease serves the grants and renewals of this long before the next.
constexpr int64_t kCollectReuse = 1800;
// Expired leases deleted by one transaction, at most; etcd refuses more than
// 128 operations, and the rest are deleted by later changes or collected.
constexpr std::size_t kMaxSweptPerCommit = 100;
// The probe asks the cluster at most this often.
constexpr auto kProbeInterval = std::chrono::seconds(1);

// The terms value: capacity, definition, maintenance time and required
// version, joined by "|" and escaped as the state text is.
std::string format_terms(const PoolTerms& terms) {
  return std::to_string(terms.token_count) + "|" + escape_state_field(terms.definition_text) +
         "|" + std::to_string(terms.maintenance_until) + "|" +
         escape_state_field(terms.required_app_version);
}

PoolTerms parse_terms(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = value.find('|', begin);
    fields.push_back(value.substr(begin, end == std::string::npos ? end : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  fields.resize(std::max<std::size_t>(fields.size(), 4));
  PoolTerms terms;
  terms.token_count = static_cast<int32_t>(std::strtol(fields[0].c_str(), nullptr, 10));
  terms.definition_text = unescape_state_field(fields[1]);
  terms.maintenance_until = std::strtoll(fields[2].c_str(), nullptr, 10);
  terms.required_app_version = unescape_state_field(fields[3]);
  return terms;
}

struct HeldLease {
  TokenRecord record;
  int64_t create_revision;
};

}  // namespace

Status open_etcd_store(const StoreAddress& address, Clock& clock, Log& log,
                       std::unique_ptr<PoolStore>* store) {
  *store = std::make_unique<EtcdStore>(address, clock, log);
  return Status::ok();
}

EtcdStore::EtcdStore(const StoreAddress& address, Clock& clock, Log& log)
    : members_(address.text()),
      terms_key_("/tarn/" + address.pool + "/terms"),
      lease_prefix_("/tarn/" + address.pool + "/lease/"),
      client_(address, kAttemptMilliseconds),
      clock_(clock),
      log_(log),
      jitter_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())) {}

// --- read ----------------------------------------------------------------------

Status EtcdStore::read_pool(Deadline deadline, ReadPool* out) {
  // The terms key sorts before the lease prefix: "/tarn/P/lease/" <
  // "/tarn/P/terms", so one range from the lease prefix to just past the
  // terms key reads both at one revision.
  EtcdRange range;
  const Status status = client_.range(lease_prefix_, terms_key_ + std::string(1, '\0'), deadline,
                                      &range);
  if (!status.is_ok()) return status;
  ReadPool read;
  read.revision = range.revision;
  std::vector<HeldLease> held;
  for (EtcdKeyValue& kv : range.kvs) {
    if (kv.key == terms_key_) {
      read.state.terms = parse_terms(kv.value);
      read.terms_revision = kv.mod_revision;
      continue;
    }
    if (kv.key.compare(0, lease_prefix_.size(), lease_prefix_) != 0) continue;
    TokenRecord record;
    // A value that is not a record (or names another token id) is left to
    // etcd's collection; it counts for nothing.
    if (!parse_record_text(kv.value, &record) ||
        kv.key.substr(lease_prefix_.size()) != record.token_id) {
      continue;
    }
    read.lease_revisions[kv.key] = kv.mod_revision;
    read.lease_values[kv.key] = std::move(kv.value);
    held.push_back({std::move(record), kv.create_revision});
  }
  // The order of the grants: a lease granted anew under a held id keeps its
  // key (and creation) but starts later.
  std::stable_sort(held.begin(), held.end(), [](const HeldLease& a, const HeldLease& b) {
    return a.record.start_time != b.record.start_time ? a.record.start_time < b.record.start_time
                                                      : a.create_revision < b.create_revision;
  });
  for (HeldLease& lease : held) read.state.leases.push_back(std::move(lease.record));
  *out = std::move(read);
  return Status::ok();
}

// --- commit --------------------------------------------------------------------

Status EtcdStore::commit(const ReadPool& before, const PoolState& after, bool may_add,
                         Deadline deadline, bool* committed, bool* adds_lease) {
  std::vector<EtcdCompare> compares;
  std::vector<EtcdOperation> operations;
  // Every decision of the rules read the terms.
  compares.push_back({terms_key_, "", EtcdCompare::Result::kEqual, before.terms_revision});
  if (!(after.terms == before.state.terms)) {
    operations.push_back({false, terms_key_, format_terms(after.terms), 0});
  }
  *adds_lease = false;
  for (const TokenRecord& record : after.leases) {
    if (!before.lease_values.count(lease_prefix_ + record.token_id)) *adds_lease = true;
  }
  if (*adds_lease && !may_add) {
    *committed = false;
    return Status::ok();
  }
  std::map<std::string, bool> kept;
  for (const TokenRecord& record : after.leases) {
    const std::string key = lease_prefix_ + record.token_id;
    kept[key] = true;
    const std::string value = format_record_text(record);
    const auto held = before.lease_values.find(key);
    if (held != before.lease_values.end() && held->second == value) continue;
    const int64_t revision = held == before.lease_values.end() ? 0 : before.lease_revisions.at(key);
    int64_t gc_lease = 0;
    const Status status = gc_lease_for(record.expire_time, deadline, &gc_lease);
    if (!status.is_ok()) return status;
    compares.push_back({key, "", EtcdCompare::Result::kEqual, revision});
    operations.push_back({false, key, value, gc_lease});
  }
  const int64_t now = clock_.now();
  std::size_t swept = 0;
  for (const TokenRecord& record : before.state.leases) {
    const std::string key = lease_prefix_ + record.token_id;
    if (kept.count(key)) continue;
    // Deleting an expired lease is housekeeping and may wait; ending a live
    // one (replaced, released) is the change itself.
    if (record.expire_time < now && ++swept > kMaxSweptPerCommit) continue;
    compares.push_back({key, "", EtcdCompare::Result::kEqual, before.lease_revisions.at(key)});
    operations.push_back({true, key, std::string(), 0});
  }
  if (*adds_lease) {
    // The count the grant was made against still holds only if no lease key
    // was written since the read; deletions only lower the count.
    compares.push_back({lease_prefix_, prefix_end(lease_prefix_), EtcdCompare::Result::kLess,
                        before.revision + 1});
  }
  if (operations.empty()) {
    *committed = true;
    return Status::ok();
  }
  return client_.txn(compares, operations, deadline, committed);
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

// --- update --------------------------------------------------------------------

Status EtcdStore::attempt(const Change& change, bool adding, Deadline deadline,
                          bool* committed, bool* adds_lease) {
  *committed = false;
  *adds_lease = false;
  ReadPool read;
  Status status = read_pool(deadline, &read);
  note_contact(status);
  if (!status.is_ok()) return status;
  PoolState state = read.state;
  if (!change(state)) {
    *committed = true;
    return Status::ok();
  }
  status = commit(read, state, adding, deadline, committed, adds_lease);
  note_contact(status);
  if (!status.is_ok() && status.message().find("lease not found") != std::string::npos) {
    // etcd lost the lease that collects the keys (its data was restored, or
    // the lease ran out): the next try takes a new one.
    std::lock_guard<std::mutex> lock(gc_mutex_);
    gc_lease_ = 0;
    return Status::ok();
  }
  return status;
}

void EtcdStore::pause_after_conflict() {
  // Servers that collided wait a little, each its own time, before trying again.
  unsigned pause;
  {
    std::lock_guard<std::mutex> lock(jitter_mutex_);
    pause = 1 + jitter_() % 8;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(pause));
}

Status EtcdStore::update(const Change& change, uint64_t* ticket) {
  const Deadline deadline = std::chrono::steady_clock::now() + kUpdateTime;
  *ticket = ++tickets_;
  std::unique_lock<std::timed_mutex> granting(grant_mutex_, std::defer_lock);
  for (int tries = 1;; ++tries) {
    bool committed = false;
    bool adds_lease = false;
    const Status status = attempt(change, granting.owns_lock(), deadline, &committed, &adds_lease);
    if (!status.is_ok()) return status;
    if (committed) return Status::ok();
    if (adds_lease && !granting.owns_lock()) {
      // Run again, from a fresh read, as the one grant of this server.
      if (!granting.try_lock_until(deadline)) {
        return Status::io_error("the grants at this server are held up (etcd at " + members_ +
                                " answers slowly)");
      }
      continue;
    }
    if (tries >= kMaxAttempts || std::chrono::steady_clock::now() >= deadline) {
      return Status::io_error("the pool in etcd at " + members_ +
                              " was changed by other servers at every one of " +
                              std::to_string(tries) + " tries");
    }
    pause_after_conflict();
  }
}

// --- contact -------------------------------------------------------------------

void EtcdStore::note_contact(const Status& status) {
  const bool answered = !is_unreachable(status);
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

bool EtcdStore::reachable() {
  std::lock_guard<std::mutex> probing(probe_mutex_);
  {
    std::lock_guard<std::mutex> lock(contact_mutex_);
    if (contacted_ && std::chrono::steady_clock::now() - last_contact_ < kProbeInterval) {
      return reachable_;
    }
  }
  EtcdRange range;
  const Status status =
      client_.range(terms_key_, "", std::chrono::steady_clock::now() + std::chrono::seconds(2),
                    &range, true);
  note_contact(status);
  return !is_unreachable(status);
}

}  // namespace tarn
