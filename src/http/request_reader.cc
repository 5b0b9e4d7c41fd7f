#include "http/request_reader.h"

#include <dlib/string.h>

#include "http/request_limits.h"
#include "http/url_fields.h"

namespace tarn {
namespace {

// Reads the head's pieces against one byte budget shared by the whole head.
class HeadReader {
 public:
  explicit HeadReader(std::istream& in) : in_(in) {}

  // Reads up to `delimiter` or a line feed, whichever comes first, and
  // consumes it; after a blank delimiter further blanks are skipped too. A
  // line read keeps its carriage return, as dlib's parser does. False at the
  // end of input or when the budget runs out.
  bool read_piece(std::string& piece, int delimiter = '\n') {
    piece.clear();
    for (;;) {
      const int c = in_.peek();
      if (c == std::char_traits<char>::eof()) return false;
      if (c == delimiter || c == '\n') break;
      if (!spend()) return false;
      piece += static_cast<char>(in_.get());
    }
    if (!spend()) return false;
    in_.get();
    if (delimiter == ' ') {
      while (in_.peek() == ' ') {
        if (!spend()) return false;
        in_.get();
      }
    }
    return true;
  }

 private:
  bool spend() {
    if (budget_ == 0) return false;
    --budget_;
    return true;
  }

  std::istream& in_;
  std::size_t budget_ = kMaxRequestHeadBytes;
};

bool starts_with_ignoring_case(const std::string& text, const char* prefix) {
  const std::size_t length = std::char_traits<char>::length(prefix);
  return text.size() >= length && dlib::strings_equal_ignore_case(text, prefix, length);
}

// A header line "Name: value" joins the headers as dlib stores them: name and
// value trimmed, the values of a repeated name joined by a blank. The content
// type is taken from the line exactly as dlib's parser takes it.
void store_header(const std::string& line, dlib::incoming_things& incoming) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  std::string& value = incoming.headers[dlib::trim(line.substr(0, colon))];
  if (!value.empty()) value += " ";
  value += dlib::trim(line.substr(colon + 1));
  if (line.size() > 14 && starts_with_ignoring_case(line, "Content-Type:")) {
    incoming.content_type = line.substr(14);
    if (incoming.content_type.back() == '\r') incoming.content_type.pop_back();
  }
}

bool read_head(std::istream& in, dlib::incoming_things& incoming) {
  HeadReader reader(in);
  if (!reader.read_piece(incoming.request_type, ' ')) return false;
  if (!reader.read_piece(incoming.path, ' ')) return false;
  if (!reader.read_piece(incoming.protocol)) return false;
  std::string line;
  for (std::size_t lines = 0;; ++lines) {
    if (!reader.read_piece(line)) return false;
    if (line == "\r") return true;
    if (lines == kMaxRequestHeaderLines) return false;
    store_header(line, incoming);
  }
}

// The body length the client announced: 0 without the header, false unless
// the header is a plain decimal within the limit. A repeated header has its
// values joined by a blank and so fails too.
bool announced_body_length(const dlib::incoming_things& incoming, std::size_t* length) {
  *length = 0;
  // Only a new policy or pool file may be larger than a form: the path alone says so,
  // before anyone is admitted.
  const bool file = (incoming.path == "/admin/policy" || incoming.path == "/admin/pool") &&
                    incoming.request_type == "PUT";
  const std::size_t limit = file ? kMaxFileBodyBytes : kMaxRequestBodyBytes;
  const auto it = incoming.headers.find("Content-Length");
  if (it == incoming.headers.end()) return true;
  const std::string& digits = it->second;
  if (digits.empty() || digits.size() > 5) return false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    *length = *length * 10 + static_cast<std::size_t>(c - '0');
  }
  return *length <= limit;
}

bool is_form_submission(const dlib::incoming_things& incoming) {
  const bool post_or_put = dlib::strings_equal_ignore_case(incoming.request_type, "POST") ||
                           dlib::strings_equal_ignore_case(incoming.request_type, "PUT");
  return post_or_put &&
         dlib::strings_equal_ignore_case(dlib::left_substr(incoming.content_type, ";"),
                                         "application/x-www-form-urlencoded");
}

}  // namespace

bool read_request(std::istream& in, dlib::incoming_things& incoming) {
  if (!read_head(in, incoming)) return false;
  std::size_t body_length = 0;
  if (!announced_body_length(incoming, &body_length)) return false;
  // The body is read even when nothing uses it, so that the connection is
  // closed with nothing unread.
  incoming.body.resize(body_length);
  if (body_length > 0 && !in.read(&incoming.body[0], static_cast<std::streamsize>(body_length))) {
    return false;
  }
  if (is_form_submission(incoming)) read_url_fields(incoming.body, incoming.queries);
  const std::size_t question = incoming.path.find('?');
  if (question != std::string::npos) {
    read_url_fields(incoming.path.substr(question + 1), incoming.queries);
  }
  return true;
}

}  // namespace tarn
