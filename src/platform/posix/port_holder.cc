// Which program listens on a TCP port, from Linux's /proc: the listening
// socket's inode from /proc/net/tcp (and tcp6, since a program listening on
// every IPv6 address holds the IPv4 port too), then the process that has a
// descriptor on that socket. Other users' descriptors are readable only by
// root, so for them the answer is NotFound. Systems without /proc answer
// NotFound as well.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

constexpr const char kListenState[] = "0A";

// A directory stream closed when it goes.
class Directory {
 public:
  explicit Directory(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~Directory() {
    if (dir_) ::closedir(dir_);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  // The next entry's name; false at the end.
  bool next(std::string* name) {
    if (!dir_) return false;
    const dirent* entry = ::readdir(dir_);
    if (!entry) return false;
    *name = entry->d_name;
    return true;
  }

 private:
  DIR* dir_;
};

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Adds the inodes of the sockets in `table` (a /proc/net/tcp file) that listen on `port`.
void add_listening_inodes(const char* table, int port, std::set<std::string>* inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos) continue;
    if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes->insert(inode);
  }
}

// True when one of the process's descriptors is one of the sockets.
bool holds_socket(const std::string& pid, const std::set<std::string>& inodes) {
  const std::string fd_dir = "/proc/" + pid + "/fd";
  Directory fds(fd_dir);
  std::string name;
  while (fds.next(&name)) {
    char target[64];
    const ssize_t n = ::readlink((fd_dir + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string link(target, static_cast<std::size_t>(n));
    // "socket:[12345]"
    if (link.compare(0, 8, "socket:[") == 0 && link.back() == ']' &&
        inodes.count(link.substr(8, link.size() - 9))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Status PosixPlatform::port_holder(int port, PortHolder* holder) {
  std::set<std::string> inodes;
  add_listening_inodes("/proc/net/tcp", port, &inodes);
  add_listening_inodes("/proc/net/tcp6", port, &inodes);
  // Inode 0: a socket of a process in another network namespace or already closing.
  inodes.erase("0");
  if (inodes.empty()) return Status::not_found("no listening socket found on the port");
  Directory processes("/proc");
  std::string pid;
  while (processes.next(&pid)) {
    if (!all_digits(pid) || !holds_socket(pid, inodes)) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string program;
    std::getline(comm, program);
    holder->process_id = std::strtoll(pid.c_str(), nullptr, 10);
    holder->program = program;
    return Status::ok();
  }
  return Status::not_found("the listening socket belongs to no process this user may see");
}

}  // namespace tarn
