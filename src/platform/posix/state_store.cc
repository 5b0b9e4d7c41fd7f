// The state store on POSIX systems: the stored value lives in one file per
// state key id, in one state directory shared by the console and the service
// ($TARN_STATE_DIR, or /var/lib/tarn). The file holds the value's bytes
// exactly, zero bytes included, and is readable by its owner only.
//
// Map of this file:
//   helpers       errno to Status, descriptors that close themselves, paths
//   directory     creating the state directory, flushing its entries
//   ownership     files written by root keep the owner the service runs as
//   claim         an exclusive lock on "<key>.lock", leftovers removed
//   read          the whole file, by length
//   write         temporary file, write, fsync, rename, fsync the directory
//   remove        unlink, fsync the directory
//   keep_damaged  a copy named with the time, beside the state
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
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

FileOwner owner_for(const std::string& path, const std::string& dir) {
  FileOwner owner;
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    owner = {true, info.st_uid, info.st_gid, static_cast<mode_t>(info.st_mode & 0777)};
  } else if (::stat(dir.c_str(), &info) == 0) {
    owner = {true, info.st_uid, info.st_gid, 0600};
  }
  return owner;
}

// Only root can give a file away; anyone else writes files that are its own,
// which is what the owner already is in every setup that works.
Status hand_over(int fd, const FileOwner& owner, const std::string& path) {
  if (!owner.known) return Status::ok();
  if (::fchmod(fd, owner.mode) != 0) return errno_status("cannot set the mode of", path);
  if (::geteuid() == 0 && ::fchown(fd, owner.uid, owner.gid) != 0) {
    return errno_status("cannot set the owner of", path);
  }
  return Status::ok();
}

// A temporary file of this key left by a writer that was killed before its
// rename: ".<key>.XXXXXX".
bool is_leftover_of(const std::string& name, const std::string& key_id) {
  const std::string prefix = "." + key_id + ".";
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

void remove_leftovers(const std::string& dir, const std::string& key_id) {
  DIR* listing = ::opendir(dir.c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (is_leftover_of(entry->d_name, key_id)) ::unlink((dir + "/" + entry->d_name).c_str());
  }
  ::closedir(listing);
}

std::string read_small_file(int fd) {
  std::string text;
  char buffer[64];
  ssize_t n;
  while ((n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 256) break;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string utc_stamp(time_t t) {
  struct tm utc;
  char text[32] = "unknown-time";
  if (::gmtime_r(&t, &utc)) ::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

class FileStateStore : public StateStore {
 public:
  explicit FileStateStore(std::string key_id) : key_id_(std::move(key_id)), dir_(state_dir()) {}
  ~FileStateStore() override {
    if (lock_fd_ >= 0) ::close(lock_fd_);  // closing the descriptor releases the lock
  }

  Status claim() override;
  Status read(std::string* value) override;
  Status write(const std::string& value) override;
  Status remove() override;
  Status keep_damaged(const std::string& value, std::string* where) override;
  std::string location() const override { return path(); }

 private:
  std::string path() const { return dir_ + "/" + key_id_; }
  std::string lock_path() const { return path() + ".lock"; }
  Status usable() const {
    return is_usable_key_id(key_id_) ? Status::ok()
                                     : Status::io_error("unusable state key id '" + key_id_ + "'");
  }

  const std::string key_id_;
  const std::string dir_;
  int lock_fd_ = -1;
};

// The lock is an flock on "<key>.lock" in the state directory: the kernel
// drops it when the process ends however it ends, so a killed server never
// leaves the state locked. The holder writes its process id into the file
// so that a refused start can say who holds the state.
Status FileStateStore::claim() {
  Status status = usable();
  if (!status.is_ok()) return status;
  status = make_directories(dir_);
  if (!status.is_ok()) return status;
  const std::string path = lock_path();
  const FileOwner owner = owner_for(path, dir_);
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_status("cannot open the lock file", path);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return errno_status("cannot lock", path);
    const std::string holder = read_small_file(fd.get());
    return Status::io_error("the state in " + dir_ + " is in use by another TARN process" +
                            (holder.empty() ? std::string() : " (pid " + holder + ")") +
                            "; stop it first (lock file " + path + ")");
  }
  status = hand_over(fd.get(), owner, path);
  if (!status.is_ok()) return status;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
    return errno_status("cannot write", path);
  }
  remove_leftovers(dir_, key_id_);
  lock_fd_ = fd.release();
  return Status::ok();
}

Status FileStateStore::read(std::string* value) {
  Status status = usable();
  if (!status.is_ok()) return status;
  const std::string path = this->path();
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
      // Read errors are never "nothing stored", whatever errno says.
      return Status::io_error("cannot read the state file " + path + ": " + std::strerror(errno));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  *value = std::move(bytes);
  return Status::ok();
}

Status FileStateStore::write(const std::string& value) {
  Status status = usable();
  if (!status.is_ok()) return status;
  status = make_directories(dir_);
  if (!status.is_ok()) return status;
  const std::string path = this->path();
  const FileOwner owner = owner_for(path, dir_);

  // The new value goes to a temporary file in the same directory (a rename
  // is atomic only within one file system), so a crash at any instant leaves
  // the old file whole. mkstemp creates it with mode 0600: the state is
  // readable by its owner only. A crash before the rename leaves a ".*.XXXXXX"
  // file behind; it is never read, and the next claim removes it.
  std::string name = dir_ + "/." + key_id_ + ".XXXXXX";
  FileDescriptor fd(::mkostemp(&name[0], O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot create a file in the state directory", dir_);
  TemporaryFile temporary(name);

  status = write_all(fd.get(), value, name);
  if (!status.is_ok()) return status;
  status = hand_over(fd.get(), owner, name);
  if (!status.is_ok()) return status;
  // The data must be on disk before the rename makes it the state: without
  // this a power cut can leave the new name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return errno_status("cannot flush", name);
  if (!fd.close()) return errno_status("cannot close", name);

  // rename replaces the old file in one step: a reader sees the old value or
  // the new one, never a mixture.
  if (::rename(name.c_str(), path.c_str()) != 0) return errno_status("cannot replace", path);
  temporary.committed();
  return sync_directory(dir_);
}

Status FileStateStore::remove() {
  Status status = usable();
  if (!status.is_ok()) return status;
  const std::string path = this->path();
  if (::unlink(path.c_str()) != 0) return errno_status("cannot remove", path);
  // The lock file goes with the state it guards; the lock itself stays held
  // on the open descriptor until this process lets go.
  if (lock_fd_ >= 0) ::unlink(lock_path().c_str());
  return sync_directory(dir_);
}

Status FileStateStore::keep_damaged(const std::string& value, std::string* where) {
  const std::string copy = path() + ".damaged-" + utc_stamp(::time(nullptr));
  const FileOwner owner = owner_for(path(), dir_);
  FileDescriptor fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_status("cannot create", copy);
  Status status = write_all(fd.get(), value, copy);
  if (status.is_ok()) status = hand_over(fd.get(), owner, copy);
  if (status.is_ok() && ::fsync(fd.get()) != 0) status = errno_status("cannot flush", copy);
  if (!fd.close() && status.is_ok()) status = errno_status("cannot close", copy);
  if (!status.is_ok()) return status;
  *where = copy;
  return sync_directory(dir_);
}

}  // namespace

std::unique_ptr<StateStore> PosixPlatform::open_state_store(const std::string& key_id) {
  return std::make_unique<FileStateStore>(key_id);
}

}  // namespace tarn
