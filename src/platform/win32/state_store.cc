#include <vector>

#include "platform/win32/registry_key.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

// The state is the unnamed (default) value of one key under HKLM, written
// whole in one RegSetValueExA call: the registry replaces a value atomically,
// so a reader sees either the old state or the new one, never a mixture.
// Values are written and read with their exact length, since the scrambled
// state may hold zero bytes.

namespace tarn {
namespace {

std::string state_key_path(const std::string& key_id) {
  return "Software\\Classes\\CLSID\\{" + key_id + "}";
}

Status failed(const char* call, LONG result) {
  if (result == ERROR_FILE_NOT_FOUND) return Status::not_found(win32_call_failed(call, result));
  return Status::io_error(win32_call_failed(call, result));
}

}  // namespace

Status Win32Platform::read_state(const std::string& key_id, std::string* value) {
  const std::string path = state_key_path(key_id);
  RegistryKey key;
  LONG result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE,
                                key.receive());
  // A 32-bit program on 64-bit Windows reads the redirected 32-bit branch of
  // Software\Classes first; a state written there by a 64-bit program lies in
  // the 64-bit view.
  if (result == ERROR_FILE_NOT_FOUND) {
    result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                             KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.receive());
  }
  if (result != ERROR_SUCCESS) return failed("RegOpenKeyExA", result);

  DWORD size = 0;
  result = ::RegQueryValueExA(key.get(), nullptr, nullptr, nullptr, nullptr, &size);
  if (result != ERROR_SUCCESS) return failed("RegQueryValueExA", result);
  // One byte more than the value, terminated, so that the buffer is a valid
  // C string even when the value is not.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  result = ::RegQueryValueExA(key.get(), nullptr, nullptr, nullptr,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (result != ERROR_SUCCESS) return failed("RegQueryValueExA", result);
  buffer[size] = '\0';
  value->assign(buffer.data(), size);

  result = key.close();
  if (result != ERROR_SUCCESS) return failed("RegCloseKey", result);
  return Status::ok();
}

Status Win32Platform::write_state(const std::string& key_id, const std::string& value) {
  const std::string path = state_key_path(key_id);
  RegistryKey key;
  LONG result = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, key.receive(), nullptr);
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegCreateKeyExA", result));

  result = ::RegSetValueExA(key.get(), nullptr, 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(value.data()),
                            static_cast<DWORD>(value.size()));
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegSetValueExA", result));

  result = key.close();
  if (result != ERROR_SUCCESS) return Status::io_error(win32_call_failed("RegCloseKey", result));
  return Status::ok();
}

Status Win32Platform::delete_state(const std::string& key_id) {
  const LONG result = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, state_key_path(key_id).c_str());
  if (result != ERROR_SUCCESS) return failed("RegDeleteKeyA", result);
  return Status::ok();
}

}  // namespace tarn
