// Fixed texts that the console and the service host show or log.
#pragma once

namespace messages {

// A failed start of the HTTP server: a heading before the library's own text.
constexpr const char kStartFailureHeading[] = "The HTTP server cannot be started:";
constexpr const char kStartFailureHint[] =
    "Another program may hold the port, or the address is not one of this computer's.";

}  // namespace messages
