// The administrator's side of the admin requests: one HTTP/1.0 request to
// the running server, signed with the admin key (admin_signature.h), over
// dlib's socket stream (on both systems, so that the Windows program needs no
// HTTP library of its own). The key itself is never sent, and an answer is
// taken only when it carries the MAC that the holder of the key makes: a
// program that listens on the port while the server is stopped gets nothing
// it could use, and its answer is not believed.
//
//   AdminAnswer answer;
//   Status status = call_admin("127.0.0.1", 8080, key, "POST", "/admin/release",
//                              "token=PC-7&as=ann", platform.now(), &answer);
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace tarn {

struct AdminAnswer {
  int status = 0;        // the HTTP status code
  std::string body;
};

// Sends the request (a form body for POST, as application/x-www-form-urlencoded)
// signed at `now` (seconds since 1970) and reads the whole answer. Fails
// when the server cannot be reached, the answer is not HTTP, or the answer
// does not carry the server's MAC (then `answer` is left untouched); gives
// up after `timeout_ms`.
Status call_admin(const std::string& address, int port, const std::string& key,
                  const std::string& method, const std::string& path, const std::string& form,
                  int64_t now, AdminAnswer* answer, unsigned long timeout_ms = 10000);

// `text` with every byte other than letters, digits and -._~ as %XX.
std::string form_encoded(const std::string& text);

}  // namespace tarn
