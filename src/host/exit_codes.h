// The exit codes of a run that serves, the same for the console and the
// service, so that a script or a supervisor reads either one way.
#pragma once

namespace tarn {

// Stopped on request (a signal, closing the window, the uninstall command).
constexpr int kExitStopped = 0;
// The stored port or address cannot be used, or the server cannot start on
// them (the console also when input ended before they were settled).
constexpr int kExitBadConfiguration = 1;
// Another program answers on the port, the state cannot be read or written,
// or another TARN holds it.
constexpr int kExitCannotRun = 10;

}  // namespace tarn
