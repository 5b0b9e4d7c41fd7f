// The service manager on POSIX is systemd:
//  - run_dispatcher: the service runs on a thread of its own while this thread
//    turns SIGTERM and SIGINT into stop requests for the control handler;
//  - set_status: each status report becomes a datagram of systemd's
//    notification protocol on the socket named by NOTIFY_SOCKET;
//  - the stop event is a flag that the worker polls.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

constexpr char kNotifySocketVariable[] = "NOTIFY_SOCKET";
// How long the dispatcher waits for a signal before it looks again whether
// the service thread has ended.
constexpr long kSignalWaitNanoseconds = 100L * 1000 * 1000;

class PosixStopEvent : public StopEvent {
 public:
  void signal() override { signalled_.store(true); }
  bool is_signalled() override { return signalled_.load(); }

 private:
  std::atomic<bool> signalled_{false};
};

class SocketHandle {
 public:
  explicit SocketHandle(int fd) : fd_(fd) {}
  ~SocketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The process exit code that a stopped report stands for: the service's own
// code when it reported a service-specific error, else the system code.
uint32_t exit_code_of(const ServiceStatus& stopped) {
  return stopped.win32_exit_code == kErrorServiceSpecificError
             ? stopped.service_specific_exit_code
             : stopped.win32_exit_code;
}

// The notification for a status report; empty for a state systemd has no word for.
std::string notification_for(const ServiceStatus& status) {
  switch (status.current_state) {
    case kServiceStartPending:
      return "STATUS=Starting";
    case kServiceRunning:
      return "READY=1\nSTATUS=Running";
    case kServiceStopPending:
      return "STOPPING=1\nSTATUS=Stopping";
    case kServiceStopped: {
      const uint32_t code = exit_code_of(status);
      if (code == 0) return "STATUS=Stopped";
      const std::string stopped = "STATUS=Stopped (exit code " + std::to_string(code) + ")";
      return status.reason.empty() ? stopped : stopped + ": " + status.reason;
    }
    default:
      return std::string();
  }
}

// Sends one datagram to the socket that NOTIFY_SOCKET names: a path, or an
// abstract socket when it starts with '@'. False when there is no such
// socket or the datagram was not taken whole.
bool send_notification(const std::string& text) {
  const char* name = std::getenv(kNotifySocketVariable);
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  const bool abstract = name[0] == '@';
  // A path needs its terminating null inside sun_path; an abstract name does not.
  if (length + (abstract ? 0 : 1) > sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name, length);
  if (abstract) address.sun_path[0] = '\0';
  const socklen_t address_size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + (abstract ? 0 : 1));

  SocketHandle socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  const ssize_t sent = ::sendto(socket.get(), text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), address_size);
  return sent == static_cast<ssize_t>(text.size());
}

class PosixServiceControl : public ServiceControl {
 public:
  uint32_t run_dispatcher(MainFunction service_main) override {
    const char* socket = std::getenv(kNotifySocketVariable);
    // Started by hand rather than by systemd: end at once, as the Windows
    // dispatcher does when no service manager can be reached.
    if (socket == nullptr || socket[0] == '\0') return kErrorFailedServiceControllerConnect;

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before the service thread starts, so that it and every thread
    // it starts (the HTTP server's) inherit the mask: the signals then wait
    // for sigtimedwait here instead of ending the process. They stay blocked
    // after the service has ended, so a late SIGTERM cannot turn a clean exit
    // into a kill.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::atomic<bool> service_ended{false};
    std::thread service_thread;
    try {
      service_thread = std::thread([&service_ended, service_main] {
        service_main();
        service_ended.store(true);
      });
    } catch (const std::system_error& e) {
      return static_cast<uint32_t>(e.code().value());
    }

    const timespec wait = {0, kSignalWaitNanoseconds};
    while (!service_ended.load()) {
      if (::sigtimedwait(&stop_signals, nullptr, &wait) > 0) {
        const ControlHandler handler = handler_.load();
        if (handler != nullptr) handler(kServiceControlStop);
      }
    }
    service_thread.join();
    return exit_code_.load();
  }

  bool register_handler(ControlHandler handler) override {
    handler_.store(handler);
    return true;
  }

  bool set_status(const ServiceStatus& status) override {
    if (status.current_state == kServiceStopped) exit_code_.store(exit_code_of(status));
    const std::string text = notification_for(status);
    return !text.empty() && send_notification(text);
  }

  std::unique_ptr<StopEvent> create_stop_event(uint32_t* error) override {
    *error = 0;
    return std::make_unique<PosixStopEvent>();
  }

 private:
  std::atomic<ControlHandler> handler_{nullptr};
  // Of the last stopped report; 0 until there is one.
  std::atomic<uint32_t> exit_code_{0};
};

}  // namespace

std::unique_ptr<ServiceControl> make_posix_service_control() {
  return std::make_unique<PosixServiceControl>();
}

}  // namespace tarn
