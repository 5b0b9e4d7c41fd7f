// tarn::Reply: what the server answers one request with. The token protocol
// always answers "HTTP/1.0 200 OK" with text/html; only the administrator
// requests use another status or content type.
#pragma once

#include <string>

namespace tarn {

struct Reply {
  unsigned short status = 200;
  std::string status_text = "OK";
  std::string content_type;   // empty: text/html
  std::string authenticate;   // the WWW-Authenticate field of a 401, when not empty
  std::string reply_mac;      // the X-TARN-Reply-MAC field of a signed request's reply
  std::string body;           // empty: the connection is closed without any reply
};

}  // namespace tarn
