// A raw HTTP client for tests on loopback: sends bytes as they are and
// returns every byte the server writes until it closes the connection.
#pragma once

#include <string>

// Empty when the server closes without writing anything. Gives up after
// `timeout_seconds` without data.
std::string http_exchange(int port, const std::string& raw_request, int timeout_seconds = 10);

// What came back on one connection: every byte the server wrote, and whether
// the server closed (or reset) the connection before the client's patience ran out.
struct HttpOutcome {
  std::string reply;
  bool closed = false;
};
// With `source_ip` (a loopback address such as "127.0.0.9"), the connection
// comes from that address, as a client of its own would.
HttpOutcome http_outcome(int port, const std::string& raw_request, int timeout_seconds,
                         const std::string& source_ip = std::string());

// As http_exchange, from the loopback address `source_ip` (such as
// "127.0.0.2") to 127.0.0.1, so that the server sees another client address.
std::string http_exchange_from(const std::string& source_ip, int port,
                               const std::string& raw_request, int timeout_seconds = 10);

// The body of a reply (everything after the first empty line), or "".
std::string http_body(const std::string& reply);
