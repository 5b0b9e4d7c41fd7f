// Fixed texts that the console and the service host show or log.
#pragma once

namespace tarn {

namespace messages {

// A failed start of the HTTP server: a heading before the library's own text.
constexpr const char kStartFailureHeading[] = "The HTTP server cannot be started:";
constexpr const char kStartFailureHint[] =
    "Another program may hold the port, or the address is not one of this computer's.";

constexpr const char kInUseMessage[] =
    "Another program already answers on the configured port. TARN is not started.";
constexpr const char kStateUnusable[] = "TARN is not started: the stored state cannot be used:";
constexpr const char kStoreFailureLine1[] = "The server state cannot be written.";
constexpr const char kStoreFailureLine2[] =
    "Check that TARN may write its state store (run it as an administrator).";

constexpr const char kPortQuestion[] = "On which TCP port shall TARN listen (1-65535)?";
constexpr const char kRefusedPortMessage[] =
    "This port is reserved for another service and refused by browsers; choose another one.";
constexpr const char kOutOfRangeMessage[] = "The port must be a number from 1 to 65535.";
constexpr const char kAddressQuestion[] =
    "On which IPv4 address shall TARN listen (empty line: every address of this computer)?";
constexpr const char kInvalidAddressMessage[] =
    "That is not an IPv4 address of four numbers from 0 to 255, such as 192.168.1.10.";

constexpr const char kPromptMarker[] = "> ";
constexpr const char kCommandListHeading[] = "Commands:";
constexpr const char kUninstallCommand[] = "uninstall";

}  // namespace messages

}  // namespace tarn
