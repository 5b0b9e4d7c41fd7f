#include "platform/posix/state_files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace tarn {
namespace {

constexpr char kDefaultStateDir[] = "/var/lib/tarn";

}  // namespace

std::string state_dir() {
  const char* dir = std::getenv("TARN_STATE_DIR");
  return dir && *dir ? dir : kDefaultStateDir;
}

Status errno_status(const char* what, const std::string& path) {
  const int error = errno;
  std::string message = std::string(what) + " " + path + ": " + std::strerror(error);
  return error == ENOENT ? Status::not_found(message) : Status::io_error(message);
}

bool is_usable_key_id(const std::string& key_id) {
  return !key_id.empty() && key_id != "." && key_id != ".." &&
         key_id.find('/') == std::string::npos && key_id.find('\0') == std::string::npos;
}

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

}  // namespace tarn
