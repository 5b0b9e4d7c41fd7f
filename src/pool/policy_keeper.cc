/*
 * Keeps the stored policy text and the Pool's policy in agreement. load reads the stored text when
 * the server opens and, for a shared store, subscribes to changes made by other servers. install
 * checks a new text, stores it, and only then hands it to the pool. Every path runs parse_policy
 * before the pool sees anything. in_force_, guarded by mutex_, holds the text last put in force,
 * which is how a change notice that echoes this server's own write is recognized.
 */
#include "pool/policy_keeper.h"

#include <memory>

#include "log/printable.h"
#include "pool/policy_text.h"

namespace tarn {

PolicyKeeper::~PolicyKeeper() {
  // Clearing the watch stops the store from calling stored_elsewhere on a keeper that is gone; it
  // is done only if load registered one.
  if (watching_) store_.watch_policy({});
}

std::string PolicyKeeper::location() const {
  return shared() ? std::string("the policy stored with the pool")
                  : local_.location_beside(kPolicyValueName);
}

void PolicyKeeper::load() {
  if (shared() && !watching_) {
    watching_ = true;
    store_.watch_policy([this](const std::string& text) { stored_elsewhere(text); });
  }
  std::string text;
  const Status read = shared() ? store_.read_policy(&text) : local_.read_beside(kPolicyValueName, &text);
  // No stored policy, or a store that does not support one, is silent and leaves whatever policy
  // is in force.
  if (read.is_not_found() || read.code() == Status::Code::kUnsupported) return;
  if (!read.is_ok()) {
    log_.error("The policy could not be read (%s); tokens are granted by the pool's terms alone.",
               read.message().c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  apply_stored(location(), text);
}

bool PolicyKeeper::apply_stored(const std::string& where, const std::string& text) {
  auto policy = std::make_shared<Policy>();
  std::string error;
  if (!parse_policy(where, text, policy.get(), &error)) {
    log_.error("The stored policy is not in force: %s. Tokens are granted by the pool's terms "
               "alone.",
               error.c_str());
    return false;
  }
  pool_.set_policy(std::move(policy));
  in_force_ = text;
  return true;
}

void PolicyKeeper::stored_elsewhere(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (text == in_force_) return;  // this server's own install, come back
  // One this server cannot read leaves the one in force (ERROR entry).
  if (apply_stored(location(), text)) {
    log_.info("The policy stored with the pool changed; the new one is in force.");
  }
}

bool PolicyKeeper::install(const std::string& name, const std::string& text, std::string* error) {
  auto policy = std::make_shared<Policy>();
  // The text is checked before the lock is taken and before anything is stored, so a faulty text
  // changes neither the store nor the pool.
  if (!parse_policy(printable(name), text, policy.get(), error)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const Status stored =
      shared() ? store_.write_policy(text) : local_.write_beside(kPolicyValueName, text);
  if (!stored.is_ok()) {
    *error = "the policy could not be stored: " + stored.message();
    return false;
  }
  pool_.set_policy(std::move(policy));
  in_force_ = text;
  return true;
}

}  // namespace tarn
