#include "fakes/fake_platform.h"

#include <ctime>

namespace tarn {

bool FakePlatform::local_time(int64_t t, std::tm* out) {
  // Tests run with their own TZ; before 1970 fails as on every real backend.
  if (t < 0) return false;
  const std::time_t value = static_cast<std::time_t>(t);
  return localtime_r(&value, out) != nullptr;
}

namespace {

class FakeStateStore : public StateStore {
 public:
  FakeStateStore(FakePlatform& platform, std::string key_id)
      : platform_(platform), key_id_(std::move(key_id)) {}

  Status claim() override {
    if (!platform_.claim_error.empty()) return Status::io_error(platform_.claim_error);
    return Status::ok();
  }
  Status read(std::string* value) override { return platform_.read_state(key_id_, value); }
  Status write(const std::string& value) override {
    return platform_.write_state(key_id_, value);
  }
  Status remove() override { return platform_.delete_state(key_id_); }
  Status keep_damaged(const std::string& value, std::string* where) override {
    platform_.damaged[key_id_] = value;
    *where = "memory:" + key_id_ + ".damaged";
    return Status::ok();
  }
  std::string location() const override { return "memory:" + key_id_; }

 private:
  FakePlatform& platform_;
  const std::string key_id_;
};

}  // namespace

std::unique_ptr<StateStore> FakePlatform::open_state_store(const std::string& key_id) {
  return std::make_unique<FakeStateStore>(*this, key_id);
}

Status FakePlatform::read_state(const std::string& key_id, std::string* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_error.empty()) return Status::io_error(read_error);
  auto it = states.find(key_id);
  if (it == states.end()) return Status::not_found("no value");
  *value = it->second;
  return Status::ok();
}

Status FakePlatform::write_state(const std::string& key_id, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++writes;
  if (fail_all_writes || fail_next_write.exchange(false)) {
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
