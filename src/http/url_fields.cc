/*
 * Decodes URL-encoded form text: read_url_fields turns each '&' into a blank, splits the result on
 * white space and passes each name and value through url_decode.
 */
#include "http/url_fields.h"

#include <sstream>

namespace tarn {
namespace {

unsigned char hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::string url_decode(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      result += ' ';
    } else if (text[i] == '%' && text.size() > i + 2) {
      result += static_cast<char>((hex_value(text[i + 1]) << 4) | hex_value(text[i + 2]));
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

void read_url_fields(const std::string& text, dlib::key_value_map& fields) {
  std::string words = text;
  for (char& c : words) {
    if (c == '&') c = ' ';
  }
  std::istringstream in(words);
  std::string word;
  while (in >> word) {
    const std::size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    // Only the first '=' splits, so "a=b=c" gives field a the value "b=c".
    fields[url_decode(word.substr(0, equals))] = url_decode(word.substr(equals + 1));
  }
}

}  // namespace tarn
