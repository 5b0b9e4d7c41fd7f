#include <malloc.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/posix_platform.h"
#include "platform/posix/stop_requests.h"

namespace tarn {

namespace {

// The HTTP server runs one thread per connection. glibc gives busy threads
// arenas of their own (up to eight per core), and memory freed into an arena
// stays with the process: after a burst of requests the server kept several
// times the memory its pool needs. Two arenas serve two cores; a fixed mmap
// threshold of 1 MiB sends every large block (the status page of thousands of
// leases, their stored value) back to the system when it is freed, instead of
// letting glibc raise the threshold and keep such blocks on the heap, while
// the page of an ordinary pool is still built on the heap (mapping and
// unmapping it for every request cost more than half the page's rate).
void limit_allocator_arenas() {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, 2);
  ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace

PosixPlatform::PosixPlatform()
    : console_(make_posix_console()), service_control_(make_posix_service_control()) {
  limit_allocator_arenas();
}

int64_t PosixPlatform::now() { return static_cast<int64_t>(::time(nullptr)); }

bool PosixPlatform::local_time(int64_t t, std::tm* out) {
  // Times before 1970 are refused as the Windows C library refuses them, so
  // that both builds show the same text.
  if (t < 0) return false;
  const time_t value = static_cast<time_t>(t);
  return ::localtime_r(&value, out) != nullptr;
}

void PosixPlatform::sleep_ms(int milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

void PosixPlatform::release_free_memory() {
#if defined(__GLIBC__)
  // glibc returns the top of a heap by itself, but not the free pages below
  // blocks still in use; malloc_trim gives those back too, in every arena.
  ::malloc_trim(0);
#endif
}

void PosixPlatform::run_closing_command() {
  // Wait for Enter only where someone can press it; with no terminal the run
  // simply ends.
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return;
  std::fputs("Press Enter to close . . . ", stdout);
  std::fflush(stdout);
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

void PosixPlatform::watch_stop_requests() { watch_stop_signals(); }

void PosixPlatform::wait_for_stop_request() { wait_for_stop_signal(); }

Platform& default_platform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace tarn
