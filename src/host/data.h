// Data: the server core, one per process. Keeps what the run modes need (the
// listening port and address, the start time) and wires the parts together:
// the platform's state store, the embedded store that keeps the port and
// address (and the pool, unless the stored choice puts the pool in an etcd
// cluster), the Pool, and the HTTP server started on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/admin_gate.h"
#include "http/service_context.h"
#include "log/console_log.h"
#include "platform/platform.h"
#include "host/token_id_collisions.h"
#include "pool/embedded_store.h"
#include "pool/pool.h"
#include "report/server_info.h"
#include "usage/usage_log.h"
#include "pool/pool_history.h"
#include "report/shared_history.h"
#include "report/usage_history.h"
#include "store/store_address.h"

namespace tarn {
class web_server;
}

// Names the stored state; kept lower-cased with blanks as underscores.
constexpr const char kStateKeyIdText[] = "TARN Token Pool";
using tarn::kAnyAddress;

// The key id of a state named `text`: lower case, blanks as underscores.
std::string state_key_id_of(std::string text);

class Data {
 public:
  // Claims the stored state for this process, loads it and opens the store
  // of the stored choice; open_status() says whether that worked.
  Data(std::string state_key_id_text, std::string second_text,
       tarn::Platform& platform = tarn::default_platform(), tarn::Log& log = process_log());
  virtual ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Not Ok when another process holds the state, or a stored state exists
  // but cannot be read: then nothing is loaded, nothing may be written, and
  // the run modes refuse to start with this message.
  const tarn::Status& open_status() const { return open_status_; }

  // The interactive console run; returns when it ends.
  void run();
  // Reads the usage log into the usage history and attaches the history to
  // the pool's lease events; once, before the server starts (later calls do
  // nothing). A log that cannot be read is logged as a warning.
  void read_usage_history();
  // Creates and starts the HTTP server on port and host_address, after
  // reading the usage history; null (after logging why) when the listening
  // socket cannot be opened.
  std::unique_ptr<tarn::web_server> start_server();
  // What the HTTP server serves from, logging to `log`. The first call
  // starts the usage log (a "start" entry; "stop" follows when this object
  // ends) and the admin gate, making their secrets on the first run; either
  // that cannot be had is left out after one ERROR entry, and the server
  // serves without it.
  tarn::ServiceContext service_context(tarn::Log& log);
  // Returns once the usage log entries so far are written (or were tried).
  void flush_usage_log() {
    if (usage_log_) usage_log_->flush();
  }

  // Writes the whole state (pool, port and address) now.
  bool save_state();
  // Removes the stored state and the store choice.
  bool delete_state();
  // Prints the console status report.
  void print_status();
  // At start: a WARN entry through `log` when no pool is installed.
  void warn_if_no_pool(tarn::Log& log);

  tarn::Pool& pool() { return *pool_; }
  tarn::EmbeddedStore& store() { return *store_; }
  // Where the pool is kept: the embedded store or an etcd cluster.
  const tarn::StoreAddress& store_address() const { return store_address_; }
  tarn::ServerInfo server_info() const;
  const tarn::UsageHistory& usage_history() const { return history_; }
  tarn::Platform& platform() const { return platform_; }
  tarn::Log& log() const { return log_; }

  std::string state_key_id;
  std::string second_text;  // lower case; both run modes pass an empty one
  int32_t port = -1;
  int64_t started_at = 0;
  std::string host_address;

 private:
  tarn::Platform& platform_;
  tarn::Log& log_;
  std::unique_ptr<tarn::StateStore> state_store_;
  std::unique_ptr<tarn::EmbeddedStore> store_;
  tarn::StoreAddress store_address_;
  std::unique_ptr<tarn::PoolStore> shared_store_;  // the etcd store, when chosen
  std::unique_ptr<tarn::Pool> pool_;
  std::unique_ptr<TokenIdCollisions> collisions_;
  tarn::UsageHistory history_;
  bool history_read_ = false;
  // A pool in etcd: the pool's figures per hour and day, kept with it.
  std::unique_ptr<tarn::PoolHistory> pool_history_;
  std::unique_ptr<tarn::SharedHistory> shared_history_;
  tarn::Status open_status_;
  bool serving_prepared_ = false;
  std::unique_ptr<tarn::UsageLog> usage_log_;
  std::unique_ptr<tarn::AdminGate> admin_gate_;
};
