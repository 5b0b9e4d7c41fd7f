// tarn::EmbeddedStore: the pool of one server, kept in memory and stored as
// one value (a file on POSIX, a registry value on Windows) together with the
// listening port and address.
//
// Changes share writes (group commit): a change made under the lock takes a
// sequence number; the first waiter becomes the writer, formats the state
// under the lock, frames, writes and flushes it outside the lock, and wakes
// every waiter whose change the write covered. A write that fails undoes
// everything since the last good write: the state goes back to what is
// stored, every change the write would have covered is told so, and (when
// pool changes were among them) one ERROR entry names the store and the
// system's reason; the host's own saves return their reason to the caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "platform/state_store.h"
#include "pool/pool_store.h"
#include "pool/state_text.h"

namespace tarn {

class EmbeddedStore : public PoolStore {
 public:
  EmbeddedStore(StateStore& store, Log& log) : store_(store), log_(log) {}

  // Reads the stored value. Nothing stored: an empty pool. A value that is
  // not one of ours or is damaged is first kept beside the store (a WARN
  // entry says where) and the pool starts empty. Any other failure (the
  // value exists but cannot be read) is returned, nothing is loaded, and
  // every later write is refused, so the real value is never overwritten.
  Status load();
  // Refuses every write from now on, for `why`: the state was never loaded
  // (another process holds it), so writing would overwrite the real one.
  void refuse_writes(const Status& why);

  // Every change sees the whole pool; the scope is not needed.
  Status update(const Change& change, uint64_t* ticket,
                const ChangeScope& scope = ChangeScope()) override;
  // False while the last write failed and writing the stored state again
  // still fails (a full disk): the server then says it is not up. The write
  // is tried again on each call, so the answer comes back once space is freed.
  bool reachable() override;

  // The listening port and address kept with the pool.
  std::pair<int32_t, std::string> listening() const;
  // Sets them and writes the whole state; durable on return.
  Status save_listening(int32_t port, const std::string& address);
  // Writes the whole state now, whether or not anything changed.
  Status save_state();
  // Removes the stored value.
  Status remove();

  // The place of the store, for messages.
  std::string location() const { return store_.location(); }

 private:
  using Lock = std::unique_lock<std::mutex>;

  Status wait_until_durable(Lock& lock, uint64_t sequence);
  void write_pending(Lock& lock);
  bool failed(uint64_t sequence) const;

  StateStore& store_;
  Log& log_;

  mutable std::mutex mutex_;
  std::condition_variable written_;
  StoredState state_;
  std::string stored_text_;    // the state text of the last good write (or of the load)
  bool loaded_ = true;         // false after a load that failed: nothing may be written
  Status load_failure_;
  uint64_t tickets_ = 0;       // update calls so far
  uint64_t changes_ = 0;       // sequence number of the last change that must be stored
  uint64_t state_sequence_ = 0;  // the last change that state_ reflects
  uint64_t last_pool_change_ = 0;  // the last change made through update()
  uint64_t decided_ = 0;       // every change up to here has been written or refused
  uint64_t stored_sequence_ = 0;  // the last change the last good write (or the load) holds
  bool last_write_failed_ = false;
  bool writing_ = false;
  // Ranges of sequence numbers whose write failed (the most recent few), and why.
  std::vector<std::pair<uint64_t, uint64_t>> failed_ranges_;
  Status last_failure_;
};

}  // namespace tarn
