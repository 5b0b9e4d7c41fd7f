// Stop requests of a console run on POSIX: SIGTERM, SIGINT and SIGHUP become
// a byte in a pipe, which the console's line reader and
// wait_for_stop_signal watch.
#pragma once

namespace tarn {

// From now on the three signals no longer end the process at once. A second
// call does nothing.
void watch_stop_signals();
// The read end of the pipe, or -1 while the signals are not watched.
int stop_request_fd();
// Blocks until a stop signal has arrived (at once if one already has).
void wait_for_stop_signal();

}  // namespace tarn
