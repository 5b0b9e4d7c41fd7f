// The sizes and times a client request must stay within. The protocol's
// requests are a few hundred bytes; anything beyond these is a broken or
// hostile client and is closed without a reply.
#pragma once

#include <cstddef>

namespace tarn {

// The request line and header lines together, line ends included.
constexpr std::size_t kMaxRequestHeadBytes = 8 * 1024;
// Header lines after the request line.
constexpr std::size_t kMaxRequestHeaderLines = 64;
// The body: a form of four short fields.
constexpr std::size_t kMaxRequestBodyBytes = 4 * 1024;
// Each protocol field (token id, login, computer, application version), in
// bytes after URL decoding. A longer one makes the request one that is
// ignored: no grant, no reply.
constexpr std::size_t kMaxProtocolFieldBytes = 256;

// The head must have arrived this long after the connection was accepted.
constexpr unsigned long kRequestHeadDeadlineMs = 5000;
// Simultaneous connections from one client address; more are closed at once.
// An office behind one NAT address still has room for its workstations.
constexpr unsigned kDefaultConnectionsPerAddress = 64;

}  // namespace tarn
