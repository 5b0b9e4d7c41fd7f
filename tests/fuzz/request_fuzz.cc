// Bytes as they would arrive on a connection, read as a request and
// classified. Whatever the bytes, what is read stays within the request
// limits, an acquisition never carries a field over the limit, and on a
// request without a body both the reader and dlib's own parser (when it
// accepts the request) read the same method, path, headers and fields.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_check.h"
#include "http/dispatch.h"
#include "http/request_limits.h"
#include "http/request_reader.h"

namespace {

void check_same_as_dlib(const std::string& bytes, const dlib::incoming_things& ours) {
  if (ours.headers.count("Content-Length") != 0) return;  // bodies are sized differently
  dlib::incoming_things theirs("10.0.0.1", "127.0.0.1", 40000, 80);
  std::istringstream in(bytes);
  try {
    dlib::parse_http_request(in, theirs, tarn::kMaxRequestBodyBytes);
  } catch (const dlib::http_parse_error&) {
    return;
  }
  FUZZ_CHECK(ours.request_type == theirs.request_type);
  FUZZ_CHECK(ours.path == theirs.path);
  FUZZ_CHECK(ours.protocol == theirs.protocol);
  FUZZ_CHECK(ours.content_type == theirs.content_type);
  FUZZ_CHECK(ours.headers == theirs.headers);
  FUZZ_CHECK(ours.queries == theirs.queries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::istringstream in(bytes);
  dlib::incoming_things incoming("10.0.0.1", "127.0.0.1", 40000, 80);
  if (!tarn::read_request(in, incoming)) return 0;

  FUZZ_CHECK(incoming.request_type.size() + incoming.path.size() + incoming.protocol.size() <=
             tarn::kMaxRequestHeadBytes);
  FUZZ_CHECK(incoming.headers.size() <= tarn::kMaxRequestHeaderLines);
  FUZZ_CHECK(incoming.body.size() <= tarn::kMaxRequestBodyBytes);
  check_same_as_dlib(bytes, incoming);

  tarn::ClientRequest request;
  try {
    request = tarn::classify_request(incoming);
  } catch (const std::out_of_range&) {
    return 0;  // a renewal path that ends too early: closed without a reply
  }
  if (request.kind == tarn::RequestKind::Acquire) {
    FUZZ_CHECK(request.ip == "10.0.0.1");
    for (const std::string* field :
         {&request.token_id, &request.login, &request.computer, &request.app_version}) {
      FUZZ_CHECK(field->size() <= tarn::kMaxProtocolFieldBytes);
    }
  }
  if (request.kind == tarn::RequestKind::Renew) {
    FUZZ_CHECK(incoming.path.size() >= request.path_tail.size());
    FUZZ_CHECK(incoming.path.compare(incoming.path.size() - request.path_tail.size(),
                                     std::string::npos, request.path_tail) == 0);
  }
  return 0;
}
