// RegistryKey: an open registry key that closes itself. The state store and
// the event-source registration open a key, use it and close it within one
// operation; close() is there for the callers that must know whether closing
// succeeded.
#pragma once

#include "platform/win32/win32_api.h"

namespace tarn {

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Where RegCreateKeyExA / RegOpenKeyExA store the opened key.
  HKEY* receive() {
    close();
    return &key_;
  }
  HKEY get() const { return key_; }

  // RegCloseKey's result; ERROR_SUCCESS when no key is open.
  LONG close() {
    if (!key_) return ERROR_SUCCESS;
    const LONG result = ::RegCloseKey(key_);
    key_ = nullptr;
    return result;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace tarn
