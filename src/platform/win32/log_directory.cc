// The log directory on Windows: %ProgramData%\TARN (C:\ProgramData\TARN on
// current Windows), the one folder that the console run of an administrator
// and the service (LocalSystem) both see at the same place. Appends go
// through FILE_APPEND_DATA, which puts every write at the end of the file.
#include <algorithm>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

#include <shlobj.h>

namespace tarn {
namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }

 private:
  HANDLE handle_;
};

class FindHandle {
 public:
  explicit FindHandle(HANDLE handle) : handle_(handle) {}
  ~FindHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
  }
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

Status failed(const std::string& what, const char* call, DWORD error) {
  const std::string message = "cannot " + what + ": " + win32_call_failed(call, error);
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return Status::not_found(message);
  }
  return Status::io_error(message);
}

std::string program_data_dir() {
  char path[MAX_PATH] = {};
  if (::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) ==
      S_OK) {
    return std::string(path) + "\\TARN";
  }
  return "C:\\ProgramData\\TARN";
}

class ProgramDataLogDirectory : public LogDirectory {
 public:
  ProgramDataLogDirectory() : dir_(program_data_dir()) {}

  Status append(const std::string& name, const std::string& bytes) override;
  Status read(const std::string& name, std::string* content) override;
  Status list(const std::string& prefix, const std::string& suffix,
              std::vector<std::string>* names) override;
  std::string location(const std::string& name) const override { return dir_ + "\\" + name; }

 private:
  const std::string dir_;
};

Status ProgramDataLogDirectory::append(const std::string& name, const std::string& bytes) {
  if (!::CreateDirectoryA(dir_.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return failed("create " + dir_, "CreateDirectoryA", ::GetLastError());
  }
  const std::string path = location(name);
  // Write access (not only append access) so that a failed append can be
  // cut off again; the writes go to the end, where the pointer is put. The
  // server is the only writer (it holds the state).
  FileHandle file(::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failed("open " + path, "CreateFileA", ::GetLastError());
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(file.get(), LARGE_INTEGER{}, &end, FILE_END)) {
    return failed("seek in " + path, "SetFilePointerEx", ::GetLastError());
  }
  // An append is all or nothing: when the write or the flush fails (a full
  // disk takes part of a write), the file is cut back to where it ended, so
  // that no half line is left for the caller's retry to write after.
  Status status;
  DWORD written = 0;
  if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
      written != bytes.size()) {
    status = failed("write " + path, "WriteFile", ::GetLastError());
  } else if (!::FlushFileBuffers(file.get())) {
    status = failed("flush " + path, "FlushFileBuffers", ::GetLastError());
  }
  if (!status.is_ok() && ::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN)) {
    ::SetEndOfFile(file.get());
  }
  return status;
}

Status ProgramDataLogDirectory::read(const std::string& name, std::string* content) {
  const std::string path = location(name);
  FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failed("open " + path, "CreateFileA", ::GetLastError());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return Status::io_error("cannot read " + path + ": " +
                              win32_call_failed("ReadFile", ::GetLastError()));
    }
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  *content = std::move(bytes);
  return Status::ok();
}

Status ProgramDataLogDirectory::list(const std::string& prefix, const std::string& suffix,
                                     std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAA found;
  const std::string pattern = dir_ + "\\" + prefix + "*" + suffix;
  FindHandle find(::FindFirstFileA(pattern.c_str(), &found));
  if (find.get() == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Status::ok();
    return failed("list " + pattern, "FindFirstFileA", error);
  }
  do {
    const std::string name = found.cFileName;
    // The pattern also matches the short 8.3 names; the long name decides.
    if (name.size() >= prefix.size() + suffix.size() &&
        name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names->push_back(name);
    }
  } while (::FindNextFileA(find.get(), &found));
  std::sort(names->begin(), names->end());
  return Status::ok();
}

}  // namespace

std::unique_ptr<LogDirectory> Win32Platform::open_log_directory() {
  return std::make_unique<ProgramDataLogDirectory>();
}

}  // namespace tarn
