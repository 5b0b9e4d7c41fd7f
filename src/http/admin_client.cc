#include "http/admin_client.h"

#include <dlib/iosockstream.h>

#include <cstdio>
#include <exception>
#include <iterator>
#include <sstream>

namespace tarn {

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

Status call_admin(const std::string& address, int port, const std::string& key,
                  const std::string& method, const std::string& path, const std::string& form,
                  AdminAnswer* answer, unsigned long timeout_ms) {
  const std::string server = address + ":" + std::to_string(port);
  std::string reply;
  try {
    dlib::iosockstream stream(dlib::network_address(server), timeout_ms);
    // The server ends a request by closing the connection; a server that
    // hangs is cut off.
    stream.terminate_connection_after_timeout(timeout_ms);
    stream << method << " " << path << " HTTP/1.0\r\n"
           << "Host: " << server << "\r\n"
           << "Authorization: Bearer " << key << "\r\n";
    if (method == "POST") {
      stream << "Content-Type: application/x-www-form-urlencoded\r\n"
             << "Content-Length: " << form.size() << "\r\n";
    }
    stream << "\r\n" << (method == "POST" ? form : std::string()) << std::flush;
    reply.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    return Status::io_error("cannot reach the server at " + server + ": " + e.what());
  }
  int status = 0;
  if (std::sscanf(reply.c_str(), "HTTP/%*d.%*d %d", &status) != 1) {
    return Status::io_error("the server at " + server + " gave no HTTP answer");
  }
  const std::size_t end = reply.find("\r\n\r\n");
  answer->status = status;
  answer->body = end == std::string::npos ? std::string() : reply.substr(end + 4);
  return Status::ok();
}

}  // namespace tarn
