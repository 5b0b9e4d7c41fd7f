// AdminOnlySecurity: the security descriptor of TARN's registry keys, which
// hold the state and its secrets (the usage log's key, the admin key, the
// etcd credentials): full control for SYSTEM and the Administrators group,
// nobody else, and nothing inherited from the parent key (Software\Classes
// lets every user read). The registry's counterpart of an owner-only file.
#pragma once

#include "platform/status.h"
#include "platform/win32/win32_api.h"

namespace tarn {

class AdminOnlySecurity {
 public:
  AdminOnlySecurity();
  ~AdminOnlySecurity();
  AdminOnlySecurity(const AdminOnlySecurity&) = delete;
  AdminOnlySecurity& operator=(const AdminOnlySecurity&) = delete;

  // Ok when the descriptor was made; the others fail without it.
  const Status& status() const { return status_; }
  // For RegCreateKeyExA: a key created with it gets the descriptor.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  // Puts the descriptor on an existing key (opened with WRITE_DAC).
  Status apply(HKEY key) const;

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
  Status status_ = Status::ok();
};

}  // namespace tarn
