// tarn::PolicyKeeper: where the administrator's policy is kept and how it
// reaches the pool. A store that keeps the policy with the pool (etcd) holds
// it for every server of the pool, and tells each when another stored a new
// one; otherwise it lies beside this server's state (StateStore::read_beside
// / write_beside, value "policy"). It is read once when the server opens and
// replaced while it serves. A text is checked before anything is stored;
// one with a fault changes nothing.
//
//   PolicyKeeper keeper(local.state_store(), store, pool, log);
//   keeper.load();
//   std::string error;
//   if (!keeper.install("office.policy", text, &error)) reply(error);
#pragma once

#include <mutex>
#include <string>

#include "log/log.h"
#include "platform/state_store.h"
#include "pool/pool.h"
#include "pool/pool_store.h"

namespace tarn {

// The name of the policy's value beside the state.
constexpr const char kPolicyValueName[] = "policy";

class PolicyKeeper {
 public:
  PolicyKeeper(StateStore& local, PoolStore& store, Pool& pool, Log& log)
      : local_(local), store_(store), pool_(pool), log_(log) {}
  // Stops listening to the store's changes of the policy.
  ~PolicyKeeper();
  PolicyKeeper(const PolicyKeeper&) = delete;
  PolicyKeeper& operator=(const PolicyKeeper&) = delete;

  // Puts the stored policy in force and, where the store keeps it, follows
  // the changes other servers make. None stored: none is in force. One that
  // cannot be read or checked is left out after an ERROR entry that says
  // why (the server then grants by the pool's terms alone).
  void load();
  // Checks `text`, the policy file `name`, stores it and puts it in force
  // at once; the leases held stay. False with `*error` naming the file,
  // line and reason, or why it could not be stored; the policy in force
  // then stays.
  bool install(const std::string& name, const std::string& text, std::string* error);
  // Whether the policy is kept with the pool for every server of it.
  bool shared() const { return store_.keeps_policy(); }

 private:
  // Puts `text` in force as the stored policy of `where`; false (and an
  // ERROR entry) when it has a fault.
  bool apply_stored(const std::string& where, const std::string& text);
  // Another server stored `text` with the pool (empty: removed it).
  void stored_elsewhere(const std::string& text);
  std::string location() const;

  StateStore& local_;
  PoolStore& store_;
  Pool& pool_;
  Log& log_;
  std::mutex mutex_;      // one install or change at a time: stored and in force agree
  std::string in_force_;  // the text in force
  bool watching_ = false;
};

}  // namespace tarn
