// Files in the state directory on POSIX systems: where the directory is,
// descriptors that close themselves, creating and flushing the directory,
// and handing new files to the owner the service runs as. Shared by the
// state store and the log directory of this backend.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "platform/status.h"

namespace tarn {

// $TARN_STATE_DIR, or /var/lib/tarn. Read on every call, so that a test (or an
// operator's wrapper) can point a process at another directory before it
// touches the state.
std::string state_dir();

// "<what> <path>: <strerror(errno)>", NotFound for ENOENT.
Status errno_status(const char* what, const std::string& path);

// A key id or secret name becomes a file name, so it must not lead out of
// the directory.
bool is_usable_key_id(const std::string& key_id);

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  // Gives up the descriptor without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the result: a network file system may report a
  // failed write only here.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The temporary file of a write; removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void committed() { committed_ = true; }

 private:
  std::string path_;
  bool committed_ = false;
};

// Creates the directory and any missing parents, owner-only (0700).
Status make_directories(const std::string& dir);
// Flushes the directory's own entries (after a rename, link or unlink).
Status sync_directory(const std::string& dir);
Status write_all(int fd, const std::string& bytes, const std::string& path);

// Who should own a file written into the state directory. The service runs
// as its own user and must be able to rewrite what an administrator changed
// as root (a pool installed with sudo), so a file keeps the owner and mode
// of the file it replaces, and a new file takes the directory's owner.
struct FileOwner {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0600;
};

// The owner and mode for `path`: those of the file it replaces, or for a new
// file the directory's owner and 0600.
FileOwner owner_for(const std::string& path, const std::string& dir);
// Gives the open file `fd` that owner and mode (the owner only when root).
Status hand_over(int fd, const FileOwner& owner, const std::string& path);

}  // namespace tarn
