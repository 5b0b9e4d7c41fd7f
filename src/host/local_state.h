// tarn::LocalState: what this computer keeps for its server, one per
// process: the claimed state store, the embedded store (the listening port
// and address, and the pool unless the store choice puts it elsewhere) and
// the store choice itself.
//
//   LocalState local(kStateKeyIdText, platform, log);
//   if (!local.open_status().is_ok()) ... refuse to start ...
//   local.set_port(8080);
//   Status saved = local.save();
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "log/log.h"
#include "platform/platform.h"
#include "pool/embedded_store.h"
#include "store/store_address.h"

namespace tarn {

class LocalState {
 public:
  // Claims the state named `key_id_text` for this process and loads it, and
  // reads the store choice; open_status() says whether that worked.
  LocalState(const std::string& key_id_text, Platform& platform, Log& log);
  LocalState(const LocalState&) = delete;
  LocalState& operator=(const LocalState&) = delete;

  // Not Ok when another process holds the state, a stored state exists but
  // cannot be read, or the store choice cannot be read: then nothing is
  // loaded, nothing may be written, and the run modes refuse to start.
  const Status& open_status() const { return open_status_; }

  // The listening port (-1 while none is chosen) and address (an IPv4
  // address, kAnyAddress, or empty while none is chosen).
  int32_t port() const { return port_; }
  const std::string& address() const { return address_; }
  void set_port(int32_t port) { port_ = port; }
  void set_address(std::string address) { address_ = std::move(address); }

  // Writes the whole state (pool, port and address) now.
  Status save();
  // Removes the stored state and the store choice.
  Status remove();

  // The key id the state is stored under ("tarn_token_pool").
  const std::string& key_id() const { return key_id_; }
  // Where the pool is kept: the embedded store or another the choice names.
  const StoreAddress& store_address() const { return store_address_; }
  EmbeddedStore& embedded_store() { return *embedded_; }
  // The store the secrets are kept beside.
  StateStore& state_store() { return *state_store_; }

 private:
  Platform& platform_;
  std::string key_id_;
  std::unique_ptr<StateStore> state_store_;
  std::unique_ptr<EmbeddedStore> embedded_;
  StoreAddress store_address_;
  int32_t port_ = -1;
  std::string address_;
  Status open_status_;
};

}  // namespace tarn
