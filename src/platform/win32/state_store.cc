// The state store on Windows: the state is the unnamed (default) value of
// one key under HKLM, written whole in one RegSetValueExA call. The registry
// replaces a value atomically, so a reader sees either the old state or the
// new one, never a mixture. Values are written and read with their exact
// length, since the scrambled state may hold zero bytes.
//
// Beside the state, the key may hold "Holder" (the process id of the server
// that claimed the state) and "Damaged <time>" values (a stored value that
// could not be loaded, kept so that nothing is lost), and the secrets made at
// first start ("usage.secret", "admin.key", text values). Every key written
// is readable by SYSTEM and the Administrators alone (AdminOnlySecurity): a
// new key is created so, and a key an older TARN left readable by every user
// is closed at this store's first write.
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/win32/admin_only_security.h"
#include "platform/win32/registry_key.h"
#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

constexpr char kHolderValue[] = "Holder";

std::string state_key_path(const std::string& key_id) {
  return "Software\\Classes\\CLSID\\{" + key_id + "}";
}

// "cannot <what> HKEY_LOCAL_MACHINE\...: <call>: <system text> (<code>)".
Status failed(const std::string& what, const char* call, LONG result) {
  const std::string message = "cannot " + what + ": " + win32_call_failed(call, result);
  if (result == ERROR_FILE_NOT_FOUND) return Status::not_found(message);
  return Status::io_error(message);
}

// A named mutex held for the life of the store. The system releases it when
// the process ends however it ends, so a killed server never leaves the
// state claimed.
class MutexHandle {
 public:
  MutexHandle() = default;
  ~MutexHandle() { reset(); }
  MutexHandle(const MutexHandle&) = delete;
  MutexHandle& operator=(const MutexHandle&) = delete;

  void reset(HANDLE handle = nullptr) {
    if (handle_) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::string utc_stamp() {
  const __time64_t now = ::_time64(nullptr);
  std::tm utc{};
  char text[32] = "unknown time";
  if (::_gmtime64_s(&utc, &now) == 0) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

class RegistryStateStore : public StateStore {
 public:
  explicit RegistryStateStore(std::string key_id)
      : key_id_(std::move(key_id)), path_(state_key_path(key_id_)) {}

  Status claim() override;
  Status read(std::string* value) override;
  Status write(const std::string& value) override;
  Status remove() override;
  Status keep_damaged(const std::string& value, std::string* where) override;
  Status read_secret(const std::string& name, std::string* value) override;
  Status read_or_create_secret(const std::string& name, const std::string& fresh,
                               std::string* value) override;
  Status read_beside(const std::string& name, std::string* value) override;
  Status write_beside(const std::string& name, const std::string& value) override;
  std::string location_beside(const std::string& name) const override {
    return location() + ", value \"" + name + "\"";
  }
  std::string location() const override { return "HKEY_LOCAL_MACHINE\\" + path_; }

 private:
  Status open_for_writing(RegistryKey* key);
  Status set_value(const char* name, DWORD type, const std::string& bytes);
  // The binary value `name` (null: the state itself).
  Status read_value(const char* name, std::string* value);
  std::string read_holder();

  const std::string key_id_;
  const std::string path_;
  MutexHandle mutex_;
  AdminOnlySecurity security_;
  bool secured_ = false;  // the key's access is known to be admin-only
};

Status RegistryStateStore::open_for_writing(RegistryKey* key) {
  // Nothing is written into a key whose access cannot be limited.
  if (!security_.status().is_ok()) return security_.status().prefixed("cannot open " + location());
  const LONG result =
      ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        security_.attributes(), key->receive(), nullptr);
  if (result != ERROR_SUCCESS) return failed("open " + location(), "RegCreateKeyExA", result);
  // Set on the key as well, once: a key that existed keeps its access
  // otherwise, and not every registry honours the attributes at creation.
  if (!secured_) {
    const Status applied = security_.apply(key->get());
    if (!applied.is_ok()) return applied.prefixed("cannot limit the access to " + location());
  }
  secured_ = true;
  return Status::ok();
}

Status RegistryStateStore::set_value(const char* name, DWORD type, const std::string& bytes) {
  RegistryKey key;
  Status status = open_for_writing(&key);
  if (!status.is_ok()) return status;
  LONG result = ::RegSetValueExA(key.get(), name, 0, type,
                                 reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()));
  if (result != ERROR_SUCCESS) return failed("write " + location(), "RegSetValueExA", result);
  result = key.close();
  if (result != ERROR_SUCCESS) return failed("write " + location(), "RegCloseKey", result);
  return Status::ok();
}

std::string RegistryStateStore::read_holder() {
  char text[32] = {};
  DWORD size = sizeof text - 1;
  if (::RegGetValueA(HKEY_LOCAL_MACHINE, path_.c_str(), kHolderValue, RRF_RT_REG_SZ, nullptr,
                     text, &size) != ERROR_SUCCESS) {
    return std::string();
  }
  return text;
}

Status RegistryStateStore::claim() {
  // "Global\" so that a console run and the service (another session) see
  // the same mutex.
  const std::string name = "Global\\TARN-state-" + key_id_;
  HANDLE handle = ::CreateMutexA(nullptr, TRUE, name.c_str());
  if (!handle) return Status::io_error(win32_call_failed("CreateMutexA", ::GetLastError()));
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(handle);
    const std::string holder = read_holder();
    return Status::io_error("the state " + location() + " is in use by another TARN process" +
                            (holder.empty() ? std::string() : " (pid " + holder + ")") +
                            "; stop it first");
  }
  mutex_.reset(handle);
  const std::string pid = std::to_string(::GetCurrentProcessId());
  return set_value(kHolderValue, REG_SZ, std::string(pid.c_str(), pid.size() + 1));
}

Status RegistryStateStore::read(std::string* value) { return read_value(nullptr, value); }

Status RegistryStateStore::read_value(const char* name, std::string* value) {
  const std::string where = name ? location_beside(name) : location();
  RegistryKey key;
  LONG result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_QUERY_VALUE,
                                key.receive());
  // A 32-bit program on 64-bit Windows reads the redirected 32-bit branch of
  // Software\Classes first; a state written there by a 64-bit program lies in
  // the 64-bit view.
  if (result == ERROR_FILE_NOT_FOUND) {
    result = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0,
                             KEY_WOW64_64KEY | KEY_QUERY_VALUE, key.receive());
  }
  if (result != ERROR_SUCCESS) return failed("open " + where, "RegOpenKeyExA", result);

  DWORD size = 0;
  result = ::RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, &size);
  if (result != ERROR_SUCCESS) return failed("read " + where, "RegQueryValueExA", result);
  // One byte more than the value, terminated, so that the buffer is a valid
  // C string even when the value is not.
  std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
  result = ::RegQueryValueExA(key.get(), name, nullptr, nullptr,
                              reinterpret_cast<BYTE*>(buffer.data()), &size);
  if (result != ERROR_SUCCESS) return failed("read " + where, "RegQueryValueExA", result);
  buffer[size] = '\0';
  value->assign(buffer.data(), size);

  result = key.close();
  if (result != ERROR_SUCCESS) return failed("read " + where, "RegCloseKey", result);
  return Status::ok();
}

Status RegistryStateStore::write(const std::string& value) {
  // Reading a missing value is "nothing stored"; failing to write one is
  // always a failure.
  Status status = set_value(nullptr, REG_BINARY, value);
  if (status.is_not_found()) return Status::io_error(status.message());
  return status;
}

Status RegistryStateStore::remove() {
  // RegDeleteKeyA takes the key's values (state, holder, damaged copies) with it.
  const LONG result = ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, path_.c_str());
  if (result != ERROR_SUCCESS) return failed("remove " + location(), "RegDeleteKeyA", result);
  return Status::ok();
}

Status RegistryStateStore::keep_damaged(const std::string& value, std::string* where) {
  const std::string name = "Damaged " + utc_stamp();
  Status status = set_value(name.c_str(), REG_BINARY, value);
  if (status.is_not_found()) return Status::io_error(status.message());
  if (status.is_ok()) *where = location() + ", value \"" + name + "\"";
  return status;
}

Status RegistryStateStore::read_secret(const std::string& name, std::string* value) {
  char text[256] = {};
  DWORD size = sizeof text - 1;
  LONG result = ::RegGetValueA(HKEY_LOCAL_MACHINE, path_.c_str(), name.c_str(), RRF_RT_REG_SZ,
                               nullptr, text, &size);
  if (result == ERROR_FILE_NOT_FOUND) {
    // As with the state: a 32-bit program may find it in the 64-bit view.
    size = sizeof text - 1;
    if (::RegGetValueA(HKEY_LOCAL_MACHINE, path_.c_str(), name.c_str(),
                       RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, text,
                       &size) == ERROR_SUCCESS) {
      result = ERROR_SUCCESS;
    }
  }
  if (result != ERROR_SUCCESS) {
    return failed("read " + location() + ", value \"" + name + "\"", "RegGetValueA", result);
  }
  *value = text;
  if (value->empty()) return Status::io_error(location() + ", value \"" + name + "\" is empty");
  return Status::ok();
}

// The state's mutex keeps a second server away; a command-line tool only
// reads secrets, so nothing else creates one at the same time.
Status RegistryStateStore::read_or_create_secret(const std::string& name,
                                                 const std::string& fresh, std::string* value) {
  Status status = read_secret(name, value);
  if (!status.is_not_found()) return status;
  status = set_value(name.c_str(), REG_SZ, std::string(fresh.c_str(), fresh.size() + 1));
  if (status.is_not_found()) return Status::io_error(status.message());
  if (!status.is_ok()) return status;
  return read_secret(name, value);
}

Status RegistryStateStore::read_beside(const std::string& name, std::string* value) {
  return read_value(name.c_str(), value);
}

Status RegistryStateStore::write_beside(const std::string& name, const std::string& value) {
  // RegSetValueExA replaces the value in one step.
  Status status = set_value(name.c_str(), REG_BINARY, value);
  if (status.is_not_found()) return Status::io_error(status.message());
  return status;
}

}  // namespace

std::unique_ptr<StateStore> Win32Platform::open_state_store(const std::string& key_id) {
  return std::make_unique<RegistryStateStore>(key_id);
}

}  // namespace tarn
