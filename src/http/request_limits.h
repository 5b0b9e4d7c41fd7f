// What the server allows its clients, in one place: the sizes and times a
// request must stay within, the connections it serves at once, and the
// failed administrator attempts it takes. The protocol's requests are a few
// hundred bytes; anything beyond these is a broken or hostile client and is
// closed without a reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "http/connection_count.h"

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
// A connection still open this long after it was accepted is shut down, so
// that clients that connect and send nothing (or trickle bytes) cannot hold
// every connection thread of the server. The time after the head is for
// writing the reply.
constexpr unsigned long kRequestDeadlineMs = 30000;

// Connections served at once, all addresses together. Each one is a thread
// of dlib's; beyond this the server stops accepting until one ends. Near it
// (within a twentieth), each new connection closes the one that has waited
// longest for its request head, so that the total never fills up with
// connections that send nothing.
constexpr unsigned kMaxConnections = 4000;
// Simultaneous connections from one client address; more are closed at once.
// An office behind one NAT address still has room for its workstations.
constexpr unsigned kDefaultConnectionsPerAddress = 64;

// Every reply of the token protocol and the probe is far smaller than this.
constexpr std::size_t kSmallReplyBytes = 16 * 1024;
// The bytes that larger replies may hold while they wait to be written
// (ReplyBudget).
constexpr std::size_t kReplyBudgetBytes = std::size_t{64} << 20;

// An address with this many failed administrator attempts within the window
// is turned away without its key being looked at.
constexpr std::size_t kMaxAdminFailures = 10;
constexpr int64_t kAdminFailureWindowSeconds = 60;
// Addresses whose failures are remembered at once; past it the one refused
// longest ago is forgotten first.
constexpr std::size_t kAdminAddressesKept = 16384;
// Signed administrator requests remembered (their nonces) so that none is
// accepted twice; past it signed requests are answered 503 for a while.
constexpr std::size_t kSignedNoncesKept = 10000;

// What one server allows its clients; tests choose smaller figures. The head
// deadline is cut to the request deadline when it is longer.
struct ServerLimits {
  unsigned long request_deadline_ms = kRequestDeadlineMs;
  unsigned long head_deadline_ms = kRequestHeadDeadlineMs;
  unsigned connections_per_address = connections_per_address_setting();
  unsigned total_connections = kMaxConnections;
  std::size_t reply_budget_bytes = kReplyBudgetBytes;
};

}  // namespace tarn
