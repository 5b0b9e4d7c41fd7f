#include "platform/posix/stop_requests.h"

#include <errno.h>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace tarn {
namespace {

// Written by the signal handler, on whichever thread the signal lands.
int g_stop_pipe[2] = {-1, -1};

extern "C" void on_stop_signal(int) {
  const int saved_errno = errno;
  const char byte = 1;
  const ssize_t ignored = ::write(g_stop_pipe[1], &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

}  // namespace

void watch_stop_signals() {
  if (g_stop_pipe[0] >= 0) return;
  if (::pipe(g_stop_pipe) != 0) return;  // the signals keep ending the process
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

int stop_request_fd() { return g_stop_pipe[0]; }

void wait_for_stop_signal() {
  watch_stop_signals();
  if (g_stop_pipe[0] < 0) {
    ::pause();  // without the pipe the signal's default action ends the process
    return;
  }
  // The byte is left in the pipe, so every later wait returns at once too.
  pollfd fd{g_stop_pipe[0], POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace tarn
