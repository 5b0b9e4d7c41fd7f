// Data: the server core, one per process. Holds the listening configuration,
// the pool and its table of tokens in use, and the start time. The HTTP
// server is not owned here: the run mode's driver creates it with
// start_server and destroys it before Data goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log/console_log.h"
#include "platform/platform.h"
#include "pool/token_record.h"

namespace tarn {
class web_server;
}

// Names the stored state; kept lower-cased with blanks as underscores.
constexpr const char kStateKeyIdText[] = "TARN Token Pool";
// Stored as host_address to mean every local address. It cannot look like an
// IPv4 address.
constexpr const char kAnyAddress[] = "anywhere";

class Data {
 public:
  Data(std::string state_key_id_text, std::string second_text,
       tarn::Platform& platform = tarn::default_platform(), tarn::Log& log = process_log());
  virtual ~Data();
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // The interactive console run; returns when it ends.
  void run();
  // Creates and starts the HTTP server on port and host_address; null (after
  // logging why) when the listening socket cannot be opened.
  std::unique_ptr<tarn::web_server> start_server();

  // Persisted state: the whole pool, port and address as one stored value.
  // While a server runs, callers hold lock_pool() around save_state; the
  // lease operations call it with the lock already held.
  bool save_state();
  bool load_state();
  bool delete_state();

  // Lease operations. Callers hold lock_pool() around them.
  std::size_t expire_leases();
  bool acquire_lease(const TokenRecord& record, std::string& grant_text);
  bool renew_lease(const std::string& renewal_text);

  // Pool table operations.
  // Position of the record with this token id, or -1.
  std::ptrdiff_t find_token(const std::string& token_id) const;
  std::size_t count_in_use() const { return tokens.size(); }
  int32_t remaining() const;
  void add_token(TokenRecord record) { tokens.push_back(std::move(record)); }
  void remove_token(std::size_t position);

  // Prints the console status report.
  void print_status();

  // Keeps the pool operations, save_state and the status page from overlapping.
  std::unique_lock<std::mutex> lock_pool() { return std::unique_lock<std::mutex>(pool_mutex_); }

  tarn::Platform& platform() const { return platform_; }
  tarn::Log& log() const { return log_; }

  std::string state_key_id;
  std::string second_text;  // lower case; both run modes pass an empty one
  std::string definition_text;
  int32_t token_count = 0;
  int64_t maintenance_until = 0;
  std::vector<TokenRecord> tokens;
  int32_t port = -1;
  int64_t started_at = 0;
  bool state_flag = false;
  std::string required_app_version;
  std::string host_address;

 private:
  tarn::Platform& platform_;
  tarn::Log& log_;
  std::mutex pool_mutex_;
};
