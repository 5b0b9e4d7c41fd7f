/*
 * Sends one signed administrator request over plain HTTP/1.0 and accepts the answer only when it
 * carries the expected reply MAC. call_admin signs the method, path, time and body with the admin
 * key, writes the request, reads until the connection closes, and takes the status code. It then
 * compares the head's reply MAC field, found by field_of, with a MAC over the nonce, code and
 * body. form_encoded percent-encodes text for a POST form.
 */
#include "http/admin_client.h"

#include <dlib/iosockstream.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iterator>
#include <sstream>

#include "http/admin_gate.h"
#include "http/admin_signature.h"

namespace tarn {

// Keeps the unreserved characters and writes every other byte as %XX in upper-case hex, so "a b&c"
// becomes "a%20b%26c".
std::string form_encoded(const std::string& text) {
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

namespace {

// The value of the field `name` (any case) in the head of an HTTP answer;
// empty when it has none.
std::string field_of(const std::string& head, const std::string& name) {
  // Starts at the CRLF ending the status line, so that line is never matched as a field.
  std::size_t start = head.find("\r\n");
  while (start != std::string::npos && start + 2 < head.size()) {
    start += 2;
    const std::size_t end = head.find("\r\n", start);
    // For the last line, end is npos and the substring runs to the end of the head.
    const std::string line = head.substr(start, end == std::string::npos ? end : end - start);
    const std::size_t colon = line.find(':');
    // The colon must sit right after the name, so "Host" does not match "Hostname:".
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      // Leading spaces are skipped; a value of only spaces gives empty text.
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      return value == std::string::npos ? std::string() : line.substr(value);
    }
    start = end;
  }
  return std::string();
}

}  // namespace

Status call_admin(const std::string& address, int port, const std::string& key,
                  const std::string& method, const std::string& path, const std::string& form,
                  int64_t now, AdminAnswer* answer, unsigned long timeout_ms) {
  const std::string server = address + ":" + std::to_string(port);
  // Only POST sends the form; for other methods an empty body is what is signed and sent.
  const std::string body = method == "POST" ? form : std::string();
  std::string authorization, nonce;
  Status status = sign_request(key, method, path, now, body, &authorization, &nonce);
  if (!status.is_ok()) return status;
  std::string reply;
  try {
    dlib::iosockstream stream(dlib::network_address(server), timeout_ms);
    // The server ends a request by closing the connection; a server that
    // hangs is cut off.
    stream.terminate_connection_after_timeout(timeout_ms);
    stream << method << " " << path << " HTTP/1.0\r\n"
           << "Host: " << server << "\r\n"
           << "Authorization: " << authorization << "\r\n";
    if (method == "POST") {
      stream << "Content-Type: application/x-www-form-urlencoded\r\n"
             << "Content-Length: " << body.size() << "\r\n";
    }
    stream << "\r\n" << body << std::flush;
    // Reads until end of stream, which the server's closing of the connection marks.
    reply.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return Status::io_error("cannot reach the server at " + server + ": " + e.what());
  }
  int code = 0;
  if (std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &code) != 1) {
    return Status::io_error("the program at " + server + " gave no HTTP answer");
  }
  // With no blank line the whole reply is the head and the body is empty.
  const std::size_t end = reply.find("\r\n\r\n");
  const std::string head = reply.substr(0, end);
  const std::string reply_body = end == std::string::npos ? std::string() : reply.substr(end + 4);
  std::string expected;
  status = reply_mac(key, nonce, code, reply_body, &expected);
  if (!status.is_ok()) return status;
  if (!constant_time_equal(field_of(head, kReplyMacField), expected)) {
    return Status::io_error(
        "the answer from " + server + " (HTTP " + std::to_string(code) +
        ") does not carry the MAC that only this TARN server can make with the admin key, "
        "so it is not shown. Another program may hold the port while TARN is stopped, or the "
        "server runs with another admin key.");
  }
  // answer is written only after the MAC has matched.
  answer->status = code;
  answer->body = reply_body;
  return Status::ok();
}

}  // namespace tarn
