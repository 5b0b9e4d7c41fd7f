/*
 * Keeps the state store and the log directory of tests in the memory of a FakePlatform. Each store
 * or directory holds only a reference to the platform (and a key id), and forwards every call to
 * the platform's methods that take its mutex. So every store opened for one key sees the same
 * value, and the failure switches set on the platform apply to all of them. The platform must
 * outlive every store and directory it hands out.
 */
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
    // Claims never exclude one another here; they fail only while claim_error is set.
    if (!platform_.claim_error.empty()) return Status::io_error(platform_.claim_error);
    return Status::ok();
  }
  Status read(std::string* value) override { return platform_.read_state(key_id_, value); }
  Status write(const std::string& value) override {
    return platform_.write_state(key_id_, value);
  }
  Status remove() override { return platform_.delete_state(key_id_); }
  Status keep_damaged(const std::string& value, std::string* where) override {
    // Replaces any value kept earlier for the same key.
    platform_.damaged[key_id_] = value;
    *where = "memory:" + key_id_ + ".damaged";
    return Status::ok();
  }
  Status read_secret(const std::string& name, std::string* value) override {
    const auto it = platform_.secrets.find(key_id_ + "/" + name);
    if (it == platform_.secrets.end()) return Status::not_found("no secret " + name);
    *value = it->second;
    return Status::ok();
  }
  Status read_or_create_secret(const std::string& name, const std::string& fresh,
                               std::string* value) override {
    // emplace keeps a secret that already exists, so only the first `fresh` is stored and later
    // calls return that first value.
    platform_.secrets.emplace(key_id_ + "/" + name, fresh);
    return read_secret(name, value);
  }
  std::string location() const override { return "memory:" + key_id_; }

 private:
  FakePlatform& platform_;
  const std::string key_id_;
};

class FakeLogDirectory : public LogDirectory {
 public:
  explicit FakeLogDirectory(FakePlatform& platform) : platform_(platform) {}
  Status append(const std::string& name, const std::string& bytes) override {
    return platform_.append_log(name, bytes);
  }
  Status read(const std::string& name, std::string* content) override {
    return platform_.read_log(name, content);
  }
  Status list(const std::string& prefix, const std::string& suffix,
              std::vector<std::string>* names) override {
    names->clear();
    for (const std::string& name : platform_.log_names()) {
      // The length test rules out overlap of prefix and suffix: with "usage-" and ".log",
      // "usage-.log" matches but "usage.log" does not.
      if (name.size() >= prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        names->push_back(name);
      }
    }
    return Status::ok();
  }
  std::string location(const std::string& name) const override { return "memory-log:" + name; }

 private:
  FakePlatform& platform_;
};

}  // namespace

std::unique_ptr<LogDirectory> FakePlatform::open_log_directory() {
  return std::make_unique<FakeLogDirectory>(*this);
}

Status FakePlatform::append_log(const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fail_log_writes) return Status::io_error("cannot open memory-log:" + name + ": refused");
  // The first append to a name creates the file.
  log_files_[name] += bytes;
  return Status::ok();
}

Status FakePlatform::read_log(const std::string& name, std::string* content) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = log_files_.find(name);
  if (it == log_files_.end()) return Status::not_found("no log file " + name);
  *content = it->second;
  return Status::ok();
}

std::vector<std::string> FakePlatform::log_names() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  // Copies the names under the lock, so callers filter a snapshot in map order, sorted by name.
  for (const auto& file : log_files_) names.push_back(file.first);
  return names;
}

std::string FakePlatform::log_file(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = log_files_.find(name);
  // A missing file reads as empty, like a file with no bytes.
  return it == log_files_.end() ? std::string() : it->second;
}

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
  // Failed writes are counted too: with fail_writes_from = 3, writes one and two succeed and every
  // later one fails.
  ++writes;
  // exchange makes fail_next_write last for a single write; while fail_all_writes is set, the
  // short-circuit leaves fail_next_write unconsumed.
  if (fail_all_writes || fail_next_write.exchange(false) ||
      (fail_writes_from > 0 && writes >= fail_writes_from)) {
    return Status::io_error("write failed on request");
  }
  states[key_id] = value;
  return Status::ok();
}

Status FakePlatform::delete_state(const std::string& key_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // erase returns how many entries it removed, so a key that has no value reports not found.
  return states.erase(key_id) ? Status::ok() : Status::not_found("no value");
}

}  // namespace tarn
