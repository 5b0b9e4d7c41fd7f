#include "fakes/fake_platform.h"

#include <ctime>

namespace tarn {

bool FakePlatform::local_time(int64_t t, std::tm* out) {
  // Tests run with their own TZ; before 1970 fails as on every real backend.
  if (t < 0) return false;
  const std::time_t value = static_cast<std::time_t>(t);
  return localtime_r(&value, out) != nullptr;
}

Status FakePlatform::read_state(const std::string& key_id, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = states.find(key_id);
  if (it == states.end()) return Status::not_found("no value");
  *value = it->second;
  return Status::ok();
}

Status FakePlatform::write_state(const std::string& key_id, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_all_writes || fail_next_write) {
    fail_next_write = false;
    return Status::io_error("write failed on request");
  }
  states[key_id] = value;
  return Status::ok();
}

Status FakePlatform::delete_state(const std::string& key_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return states.erase(key_id) ? Status::ok() : Status::not_found("no value");
}

}  // namespace tarn
