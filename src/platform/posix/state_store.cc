// The state store on POSIX systems: the stored value lives in one file per
// state key id, in one state directory shared by the console and the service
// ($TARN_STATE_DIR, or /var/lib/tarn). The file holds the value's bytes
// exactly, zero bytes included, and is readable by its owner only.
//
// Map of this file:
//   helpers       leftovers, small reads, time stamps (the directory, its
//                 descriptors and file ownership are in state_files.h)
//   claim         an exclusive lock on the state directory and on
//                 "<key>.lock", leftovers removed
//   read          the whole file, by length
//   write         temporary file, write, fsync, rename, fsync the directory
//   remove        unlink, fsync the directory
//   keep_damaged  a copy named with the time, beside the state
//   secrets       small owner-only files beside the state, made once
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
#include "platform/posix/state_files.h"

namespace tarn {
namespace {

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
    // Closing a descriptor releases its lock.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (dir_lock_fd_ >= 0) ::close(dir_lock_fd_);
  }

  Status claim() override;
  Status read(std::string* value) override;
  Status write(const std::string& value) override;
  Status remove() override;
  Status keep_damaged(const std::string& value, std::string* where) override;
  Status read_secret(const std::string& name, std::string* value) override;
  Status read_or_create_secret(const std::string& name, const std::string& fresh,
                               std::string* value) override;
  std::string location() const override { return path(); }

 private:
  std::string path() const { return dir_ + "/" + key_id_; }
  std::string lock_path() const { return path() + ".lock"; }
  Status usable() const {
    return is_usable_key_id(key_id_) ? Status::ok()
                                     : Status::io_error("unusable state key id '" + key_id_ + "'");
  }

  Status lock_directory(FileDescriptor& fd) const;
  Status in_use(const std::string& holder) const;

  const std::string key_id_;
  const std::string dir_;
  int lock_fd_ = -1;
  int dir_lock_fd_ = -1;
};

// The lock is an flock on the state directory itself, held for the life of
// the store: the kernel drops it when the process ends however it ends, so a
// killed server never leaves the state locked, and unlike a lock file the
// directory cannot be deleted while it holds the state (a lock on a file
// that someone deleted guards nothing: the next server makes a new file,
// locks that and shares the state). The directory is one server's, whatever
// key it claims.
Status FileStateStore::lock_directory(FileDescriptor& fd) const {
  if (!fd.valid()) return errno_status("cannot open the state directory", dir_);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return errno_status("cannot lock the state directory", dir_);
    FileDescriptor holder(::open(lock_path().c_str(), O_RDONLY | O_CLOEXEC));
    return in_use(holder.valid() ? read_small_file(holder.get()) : std::string());
  }
  return Status::ok();
}

Status FileStateStore::in_use(const std::string& holder) const {
  return Status::io_error("the state in " + dir_ + " is in use by another TARN process" +
                          (holder.empty() ? std::string() : " (pid " + holder + ")") +
                          "; stop it first (lock file " + lock_path() + ")");
}

// Beside the directory's lock, an flock on "<key>.lock", which a server of an
// earlier version holds alone (during an upgrade both may run), and into
// which the holder writes its process id so that a refused start can say
// who holds the state.
Status FileStateStore::claim() {
  Status status = usable();
  if (!status.is_ok()) return status;
  status = make_directories(dir_);
  if (!status.is_ok()) return status;
  // Both locks are kept only when both are had.
  FileDescriptor dir_fd(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  status = lock_directory(dir_fd);
  if (!status.is_ok()) return status;
  const std::string path = lock_path();
  const FileOwner owner = owner_for(path, dir_);
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return errno_status("cannot open the lock file", path);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return errno_status("cannot lock", path);
    return in_use(read_small_file(fd.get()));
  }
  status = hand_over(fd.get(), owner, path);
  if (!status.is_ok()) return status;
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) < 0) {
    return errno_status("cannot write", path);
  }
  remove_leftovers(dir_, key_id_);
  lock_fd_ = fd.release();
  dir_lock_fd_ = dir_fd.release();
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

Status FileStateStore::read_secret(const std::string& name, std::string* value) {
  if (!is_usable_key_id(name)) return Status::io_error("unusable secret name '" + name + "'");
  const std::string path = dir_ + "/" + name;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot open", path);
  *value = read_small_file(fd.get());
  if (value->empty()) return Status::io_error(path + " is empty");
  return Status::ok();
}

// The secret is written whole to a temporary file and linked into place:
// link() refuses to replace an existing name, so of two processes that
// create it at once one wins and the other reads the winner's secret, and
// nobody ever reads a half-written file. mkstemp makes it owner-only.
Status FileStateStore::read_or_create_secret(const std::string& name, const std::string& fresh,
                                             std::string* value) {
  Status status = read_secret(name, value);
  if (!status.is_not_found()) return status;
  status = make_directories(dir_);
  if (!status.is_ok()) return status;
  const std::string path = dir_ + "/" + name;
  std::string temporary_name = dir_ + "/." + name + ".XXXXXX";
  FileDescriptor fd(::mkostemp(&temporary_name[0], O_CLOEXEC));
  if (!fd.valid()) return errno_status("cannot create a file in the state directory", dir_);
  TemporaryFile temporary(temporary_name);
  status = write_all(fd.get(), fresh + "\n", temporary_name);
  if (status.is_ok()) status = hand_over(fd.get(), owner_for(path, dir_), temporary_name);
  if (status.is_ok() && ::fsync(fd.get()) != 0) status = errno_status("cannot flush", temporary_name);
  if (!fd.close() && status.is_ok()) status = errno_status("cannot close", temporary_name);
  if (!status.is_ok()) return status;
  if (::link(temporary_name.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    return errno_status("cannot create", path);
  }
  status = sync_directory(dir_);
  if (!status.is_ok()) return status;
  return read_secret(name, value);
}

}  // namespace

std::unique_ptr<StateStore> PosixPlatform::open_state_store(const std::string& key_id) {
  return std::make_unique<FileStateStore>(key_id);
}

}  // namespace tarn
