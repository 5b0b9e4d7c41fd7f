// tarn::UsageLog: the record of every lease event and every start and stop
// of the server, one sealed JSON line each (usage_entry.h, usage_chain.h),
// in monthly files "usage-YYYY-MM.log" of the platform's log directory. The
// chain goes on across files and across runs.
//
// Attached to the pool as an observer, it seals each entry in the order the
// events come and hands the line to a writer thread, so that a slow or
// failing disk never delays a reply. When a line cannot be written, one
// ERROR entry says so; the lines wait (up to a bound) and are written when
// the directory takes them again.
//
//   UsageLog usage(platform.open_log_directory(), key, log, platform);
//   usage.server_started(terms, in_use);
//   pool.add_observer(&usage);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/log_directory.h"
#include "pool/lease_event.h"
#include "pool/pool_state.h"

namespace tarn {

class UsageLog : public LeaseObserver {
 public:
  // Lines waiting for the directory beyond this many are dropped (the chain
  // then shows the gap).
  static constexpr std::size_t kMaxWaitingLines = 100000;

  // Continues the chain after the last line of the last file; `key` is the
  // log secret's bytes.
  UsageLog(std::unique_ptr<LogDirectory> directory, std::string key, Log& log, Clock& clock);
  // Writes what is still waiting (one more try) and stops the writer.
  ~UsageLog() override;
  UsageLog(const UsageLog&) = delete;
  UsageLog& operator=(const UsageLog&) = delete;

  void on_lease_event(const LeaseEvent& event) override;
  // Names this server in the start and stop entries (a pool that several
  // servers serve); set before server_started.
  void set_server(std::string server) { server_ = std::move(server); }
  void server_started(const PoolTerms& terms, std::size_t in_use);
  void server_stopped(const PoolTerms& terms, std::size_t in_use);

  // Returns once every line sealed so far is written or has failed once.
  void flush();

 private:
  struct Waiting {
    std::string file;
    std::string line;
    uint64_t number;  // its place among the lines sealed by this object
  };

  void continue_chain();
  void add(int64_t time, const std::string& entry);
  void write_loop();
  void write_waiting(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<LogDirectory> directory_;
  const std::string key_;
  Log& log_;
  Clock& clock_;
  std::string server_;

  std::mutex chain_mutex_;  // the pool's events and start/stop come from different threads
  uint64_t seq_ = 0;
  std::string mac_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::deque<Waiting> waiting_;
  uint64_t sealed_ = 0;     // lines handed to the writer so far
  uint64_t attempted_ = 0;  // every line up to this one was written or tried
  std::size_t lost_ = 0;
  bool failing_ = false;
  bool writer_idle_ = false;  // the writer waits for `wake_`
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace tarn
