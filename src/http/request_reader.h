// read_request: reads one HTTP request from a connection within the limits of
// request_limits.h, filling dlib's incoming_things as dlib's own parser does
// (method, path, protocol, headers, content type, body, and the fields of the
// query string and of a urlencoded POST or PUT body). Unlike dlib's parser it
// never sizes anything from what the client claims before checking it: the
// head is read against a byte and a line budget, and a Content-Length header,
// however its name is spaced or cased, must be a plain decimal within the body
// limit.
//   POST /tarn/2 HTTP/1.1\r\n
//   Content-Type: application/x-www-form-urlencoded\r\n
//   Content-Length: 23\r\n
//   \r\n
//   token=WS-1&login=alice
#pragma once

#include <istream>

#include <dlib/server.h>

namespace tarn {

// False when the request is broken, over a limit or cut off: the connection is
// then closed without a reply. `incoming` is left partly filled.
bool read_request(std::istream& in, dlib::incoming_things& incoming);

}  // namespace tarn
