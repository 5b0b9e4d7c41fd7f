#include "pool/policy_keeper.h"

#include <memory>

#include "log/printable.h"
#include "pool/policy_text.h"

namespace tarn {

void PolicyKeeper::load() {
  std::string text;
  const Status read = store_.read_beside(kPolicyValueName, &text);
  if (read.is_not_found() || read.code() == Status::Code::kUnsupported) return;
  const std::string where = store_.location_beside(kPolicyValueName);
  if (!read.is_ok()) {
    log_.error("The policy could not be read (%s); tokens are granted by the pool's terms alone.",
               read.message().c_str());
    return;
  }
  auto policy = std::make_shared<Policy>();
  std::string error;
  if (!parse_policy(where, text, policy.get(), &error)) {
    log_.error("The stored policy is not in force: %s. Tokens are granted by the pool's terms "
               "alone.",
               error.c_str());
    return;
  }
  pool_.set_policy(std::move(policy));
}

bool PolicyKeeper::install(const std::string& name, const std::string& text, std::string* error) {
  auto policy = std::make_shared<Policy>();
  if (!parse_policy(printable(name), text, policy.get(), error)) return false;
  std::lock_guard<std::mutex> lock(install_mutex_);
  const Status stored = store_.write_beside(kPolicyValueName, text);
  if (!stored.is_ok()) {
    *error = "the policy could not be stored: " + stored.message();
    return false;
  }
  const std::string rules = std::to_string(policy->rules.size());
  pool_.set_policy(std::move(policy));
  log_.info("New policy in force: %s, %s rules.", printable(name).c_str(), rules.c_str());
  return true;
}

}  // namespace tarn
