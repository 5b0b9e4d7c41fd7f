// tarn::StateStore: where one stored value (the pool, port and address as
// bytes) survives a restart: a file on POSIX, a registry value on Windows.
// The backend opens one per state key id; every call says what went wrong
// in words a person can act on ("cannot open the state file
// /var/lib/tarn/tarn_token_pool: Permission denied").
#pragma once

#include <string>

#include "platform/status.h"

namespace tarn {

class StateStore {
 public:
  virtual ~StateStore() = default;

  // Takes the state for this process until the store is destroyed, so that
  // two servers never grant from one pool. Fails when another process holds
  // it; the message names that process where the system can tell. Leftovers
  // of a process that was killed while writing are removed here.
  virtual Status claim() = 0;

  // The whole value. NotFound when nothing is stored; any other failure
  // means a value may exist that could not be read.
  virtual Status read(std::string* value) = 0;
  // Replaces the whole value atomically and durably.
  virtual Status write(const std::string& value) = 0;
  // Removes the value; NotFound when there was nothing to remove.
  virtual Status remove() = 0;
  // Keeps a copy of a value that could not be loaded beside the store, so
  // that nothing is lost when the next write replaces it; `where` names it.
  virtual Status keep_damaged(const std::string& value, std::string* where) = 0;

  // Secrets kept beside the state (the usage log's key, the admin key):
  // an owner-only file `name` in the state directory on POSIX, a value
  // `name` of the state's registry key on Windows. They outlive the state
  // value on POSIX (remove() leaves them).
  // The stored secret; NotFound when there is none.
  virtual Status read_secret(const std::string& name, std::string* value) {
    (void)name;
    (void)value;
    return Status::unsupported("this store keeps no secrets");
  }
  // The stored secret, after storing `fresh` when there was none. Two
  // processes that race here end up with the same secret.
  virtual Status read_or_create_secret(const std::string& name, const std::string& fresh,
                                       std::string* value) {
    (void)name;
    (void)fresh;
    (void)value;
    return Status::unsupported("this store keeps no secrets");
  }

  // Values an administrator replaces, kept beside the state (the policy): a
  // file `name` in the state directory on POSIX, written as the state is
  // (temporary file, flush, rename), a binary value `name` of the state's
  // registry key on Windows. NotFound when none is stored.
  virtual Status read_beside(const std::string& name, std::string* value) {
    (void)name;
    (void)value;
    return Status::unsupported("this store keeps nothing beside the state");
  }
  // Replaces the value `name` atomically and durably.
  virtual Status write_beside(const std::string& name, const std::string& value) {
    (void)name;
    (void)value;
    return Status::unsupported("this store keeps nothing beside the state");
  }
  // Where the value `name` is kept, as a person would look for it.
  virtual std::string location_beside(const std::string& name) const { return name; }

  // The file or registry key, as a person would look for it.
  virtual std::string location() const = 0;
};

}  // namespace tarn
