// tarn::PolicyKeeper: where the administrator's policy is kept beside the
// state (StateStore::read_beside / write_beside, value "policy") and how it
// reaches the pool: read once when the server opens, replaced while it
// serves. A text is checked before anything is stored; one with a fault
// changes nothing.
//
//   PolicyKeeper keeper(local.state_store(), pool, log);
//   keeper.load();
//   std::string error;
//   if (!keeper.install("office.policy", text, &error)) reply(error);
#pragma once

#include <mutex>
#include <string>

#include "log/log.h"
#include "platform/state_store.h"
#include "pool/pool.h"

namespace tarn {

// The name of the policy's value beside the state.
constexpr const char kPolicyValueName[] = "policy";

class PolicyKeeper {
 public:
  PolicyKeeper(StateStore& store, Pool& pool, Log& log) : store_(store), pool_(pool), log_(log) {}

  // Puts the stored policy in force. None stored: none is in force. One
  // that cannot be read or checked is left out after an ERROR entry that
  // says why (the server then grants by the pool's terms alone).
  void load();
  // Checks `text`, the policy file `name`, stores it and puts it in force
  // at once; the leases held stay. False with `*error` naming the file,
  // line and reason, or why it could not be stored; the policy in force
  // then stays.
  bool install(const std::string& name, const std::string& text, std::string* error);

 private:
  StateStore& store_;
  Pool& pool_;
  Log& log_;
  std::mutex install_mutex_;  // one install at a time: stored and in force agree
};

}  // namespace tarn
