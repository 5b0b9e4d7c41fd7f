// The log directory on POSIX systems is the state directory: the service may
// write nowhere else (its unit makes everything but /var/lib/tarn read-only),
// and the files share the state's owner-only access.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/posix_platform.h"
#include "platform/posix/state_files.h"

namespace tarn {
namespace {

class StateLogDirectory : public LogDirectory {
 public:
  StateLogDirectory() : dir_(state_dir()) {}

  Status append(const std::string& name, const std::string& bytes) override;
  Status read(const std::string& name, std::string* content) override;
  Status list(const std::string& prefix, const std::string& suffix,
              std::vector<std::string>* names) override;
  std::string location(const std::string& name) const override { return dir_ + "/" + name; }

 private:
  const std::string dir_;
};

// O_APPEND puts every write at the end, whoever else appends. The data is
// flushed before the call returns; an entry that is lost in a power cut
// would show as a gap in the chain. An append is all or nothing: when a
// write or the flush fails (a full disk takes part of a write and refuses
// the rest), the file is cut back to where it ended, so that no half line is
// left for the caller's retry to write after.
Status StateLogDirectory::append(const std::string& name, const std::string& bytes) {
  if (!is_usable_key_id(name)) return Status::io_error("unusable log file name '" + name + "'");
  Status status = make_directories(dir_);
  if (!status.is_ok()) return status;
  const std::string path = location(name);
  const FileOwner owner = owner_for(path, dir_);
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_status("cannot open", path);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return errno_status("cannot look at", path);
  // A new file (empty) is handed to the directory's owner; an existing one
  // keeps its owner and mode.
  if (info.st_size == 0) {
    status = hand_over(fd.get(), owner, path);
    if (!status.is_ok()) return status;
  }
  status = write_all(fd.get(), bytes, path);
  if (status.is_ok() && ::fdatasync(fd.get()) != 0) status = errno_status("cannot flush", path);
  if (!status.is_ok()) {
    // The reason stays the write's; a cut that fails too leaves the part on
    // disk, which the chain then shows.
    if (::ftruncate(fd.get(), info.st_size) == 0) ::fdatasync(fd.get());
    return status;
  }
  if (!fd.close()) return errno_status("cannot close", path);
  return Status::ok();
}

Status StateLogDirectory::read(const std::string& name, std::string* content) {
  const std::string path = location(name);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot open", path);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::io_error("cannot read " + path + ": " + std::strerror(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  *content = std::move(bytes);
  return Status::ok();
}

Status StateLogDirectory::list(const std::string& prefix, const std::string& suffix,
                               std::vector<std::string>* names) {
  names->clear();
  DIR* listing = ::opendir(dir_.c_str());
  if (!listing) {
    if (errno == ENOENT) return Status::ok();
    return errno_status("cannot list", dir_);
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() >= prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names->push_back(name);
    }
  }
  ::closedir(listing);
  std::sort(names->begin(), names->end());
  return Status::ok();
}

}  // namespace

std::unique_ptr<LogDirectory> PosixPlatform::open_log_directory() {
  return std::make_unique<StateLogDirectory>();
}

}  // namespace tarn
