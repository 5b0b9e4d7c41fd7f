// The state store on POSIX systems: the stored value lives in one file per
// state key id, in one state directory shared by the console and the service
// ($TARN_STATE_DIR, or /var/lib/tarn). The file holds the value's bytes
// exactly, zero bytes included, and is readable by its owner only.
//
// Map of this file:
//   helpers      errno to Status, descriptors that close themselves, paths
//   directory    creating the state directory, flushing its entries
//   read_state   the whole file, by length
//   write_state  temporary file, write, fsync, rename, fsync the directory
//   delete_state unlink, fsync the directory
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

constexpr char kDefaultStateDir[] = "/var/lib/tarn";

// Read on every call, so that a test (or an operator's wrapper) can point a
// process at another directory before it touches the state.
std::string state_dir() {
  const char* dir = std::getenv("TARN_STATE_DIR");
  return dir && *dir ? dir : kDefaultStateDir;
}

Status errno_status(const char* what, const std::string& path) {
  const int error = errno;
  std::string message = std::string(what) + " " + path + ": " + std::strerror(error);
  return error == ENOENT ? Status::not_found(message) : Status::io_error(message);
}

// A key id becomes a file name, so it must not lead out of the directory.
bool is_usable_key_id(const std::string& key_id) {
  return !key_id.empty() && key_id != "." && key_id != ".." &&
         key_id.find('/') == std::string::npos && key_id.find('\0') == std::string::npos;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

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

// Creates the directory and any missing parents. Owner-only (0700): the
// server runs as the directory's owner and nobody else needs to look in.
Status make_directories(const std::string& dir) {
  struct stat info;
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return Status::ok();
    errno = ENOTDIR;
    return errno_status("cannot use the state directory", dir);
  }
  const std::size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    Status parent = make_directories(dir.substr(0, slash));
    if (!parent.is_ok()) return parent;
  }
  // EEXIST: another process created it between the stat and here.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Status::io_error("cannot create the state directory " + dir + ": " +
                            std::strerror(errno));
  }
  return Status::ok();
}

// A rename or unlink is only durable once the directory's own entries are on
// disk: after a power cut the file system may otherwise come back with the
// old name pointing at the old file, or the deleted file still present.
Status sync_directory(const std::string& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot open the state directory", dir);
  if (::fsync(fd.get()) != 0) return errno_status("cannot flush the state directory", dir);
  return Status::ok();
}

Status write_all(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::io_error("cannot write " + path + ": " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::ok();
}

}  // namespace

Status PosixPlatform::read_state(const std::string& key_id, std::string* value) {
  if (!is_usable_key_id(key_id)) return Status::io_error("unusable state key id");
  const std::string path = state_dir() + "/" + key_id;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot open the state file", path);

  // Read to the end by length, never as a C string: the value may hold zero
  // bytes.
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_status("cannot read the state file", path);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  *value = std::move(bytes);
  return Status::ok();
}

Status PosixPlatform::write_state(const std::string& key_id, const std::string& value) {
  if (!is_usable_key_id(key_id)) return Status::io_error("unusable state key id");
  const std::string dir = state_dir();
  Status status = make_directories(dir);
  if (!status.is_ok()) return status;

  // The new value goes to a temporary file in the same directory (a rename
  // is atomic only within one file system), so a crash at any instant leaves
  // the old file whole. mkstemp creates it with mode 0600: the state is
  // readable by its owner only. A crash before the rename leaves a ".*.XXXXXX"
  // file behind; it is never read and the next successful write does not
  // depend on it.
  std::string name = dir + "/." + key_id + ".XXXXXX";
  FileDescriptor fd(::mkostemp(&name[0], O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot create a file in the state directory", dir);
  TemporaryFile temporary(name);

  status = write_all(fd.get(), value, name);
  if (!status.is_ok()) return status;
  // The data must be on disk before the rename makes it the state: without
  // this a power cut can leave the new name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return errno_status("cannot flush", name);
  if (!fd.close()) return errno_status("cannot close", name);

  // rename replaces the old file in one step: a reader sees the old value or
  // the new one, never a mixture.
  const std::string path = dir + "/" + key_id;
  if (::rename(name.c_str(), path.c_str()) != 0) return errno_status("cannot replace", path);
  temporary.committed();
  return sync_directory(dir);
}

Status PosixPlatform::delete_state(const std::string& key_id) {
  if (!is_usable_key_id(key_id)) return Status::io_error("unusable state key id");
  const std::string dir = state_dir();
  const std::string path = dir + "/" + key_id;
  if (::unlink(path.c_str()) != 0) return errno_status("cannot remove", path);
  return sync_directory(dir);
}

}  // namespace tarn
