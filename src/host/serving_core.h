// tarn::ServingCore: the server itself, over the local state: the store the
// choice names (or the embedded one), the Pool on it and the pool's
// observers (the token id collision warning, the usage history and the
// usage log), the administrator's gate, and the HTTP server once started.
//
//   ServingCore core(local, platform, log);
//   if (!core.open_status().is_ok()) ... refuse to start ...
//   Status started = core.start(log);  // listens on the local state's port and address
//
// The administrator's policy (PolicyKeeper) is read when serving is
// prepared and replaced through PUT /admin/policy.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/local_state.h"
#include "host/token_id_collisions.h"
#include "http/admin_gate.h"
#include "http/service_context.h"
#include "log/log.h"
#include "platform/platform.h"
#include "pool/policy_keeper.h"
#include "pool/pool.h"
#include "pool/pool_history.h"
#include "pool/pool_store.h"
#include "report/server_info.h"
#include "report/lease_spans.h"
#include "report/shared_history.h"
#include "report/usage_history.h"
#include "usage/usage_log.h"

namespace tarn {

class web_server;

class ServingCore {
 public:
  // Opens the store the local state's choice names and asks it once whether
  // this server may use it (certificates, users), so that a refusal stops
  // the start before anything is written. `second_text` is added to the
  // status page's title (lower-cased).
  ServingCore(LocalState& local, Platform& platform, Log& log,
              const std::string& second_text = std::string());
  // Stops the server, then writes the usage log's stop entry.
  ~ServingCore();
  ServingCore(const ServingCore&) = delete;
  ServingCore& operator=(const ServingCore&) = delete;

  // The local state's open status, or why the chosen store cannot be opened
  // in this build or refuses this server: the run modes refuse to start
  // when it is not Ok. A store that does not answer yet is waited for
  // while serving.
  const Status& open_status() const;

  // Starts the HTTP server on the local state's port and address, serving
  // with `log`, after reading the usage history and starting the usage log
  // and the gate. Not Ok, with the library's own words, when it cannot
  // listen there; nothing is served then.
  Status start(Log& log);
  // Stops the server (closing its connections); start() may follow.
  void stop();
  // What the HTTP server serves from, logging to `log`. The first call
  // starts the usage log (a "start" entry; "stop" follows when this object
  // ends) and the admin gate, making their secrets on the first run; either
  // that cannot be had is left out after one ERROR entry, and the server
  // serves without it.
  ServiceContext service_context(Log& log);

  // Returns once the usage log entries so far are written (or were tried).
  void flush_usage_log();
  // Prints the console status report.
  void print_status();
  // A WARN entry through `log` when no pool is installed.
  void warn_if_no_pool(Log& log);

  Pool& pool() { return *pool_; }
  // Where the policy is kept (with the pool or beside the local state).
  PolicyKeeper& policy_keeper() { return *policy_keeper_; }
  ServerInfo server_info() const;
  const UsageHistory& usage_history() const { return history_; }
  // The HTTP server while it runs, else null.
  web_server* server() { return server_.get(); }

 private:
  // Reads the usage log into the history and the lease spans and attaches
  // both to the pool's lease events; once (later calls do nothing).
  void read_usage_history();
  // The usage log, the pool's shared history and the admin gate, on the
  // first call only.
  void prepare_serving();
  // A store of several servers: the pool's figures per period, shared with
  // the others through the store, feed the history's charts.
  void share_history();
  // The pool without a sweep; an empty one when it cannot be read, so that
  // the report and the usage log's start and stop entries show empty terms
  // rather than nothing.
  PoolSnapshot unswept_pool();

  LocalState& local_;
  Platform& platform_;
  Log& log_;
  const int64_t started_at_;
  const std::string second_text_;
  std::unique_ptr<PoolStore> chosen_store_;  // null: the embedded store
  Status open_status_;
  std::unique_ptr<Pool> pool_;
  std::unique_ptr<TokenIdCollisions> collisions_;
  UsageHistory history_;
  LeaseSpans spans_;
  bool history_read_ = false;
  std::unique_ptr<PoolHistory> pool_history_;      // null: a store of one server
  std::unique_ptr<SharedHistory> shared_history_;  // stores this server's figures there
  bool serving_prepared_ = false;
  std::unique_ptr<UsageLog> usage_log_;
  std::unique_ptr<AdminGate> admin_gate_;
  std::unique_ptr<PolicyKeeper> policy_keeper_;
  std::unique_ptr<web_server> server_;  // last: stopped before what it serves from
};

}  // namespace tarn
