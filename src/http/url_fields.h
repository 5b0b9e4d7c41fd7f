// Form fields of a query string or an application/x-www-form-urlencoded body,
// read the way dlib's server reads them: pairs split at "&" and at white
// space, "+" a blank, "%XY" a byte (a bad hex digit reads as 0), a later
// field replacing an earlier one of the same name; a word without "=" is skipped.
//   "token=WS%2D1&login=al+ice" -> {token: "WS-1", login: "al ice"}
#pragma once

#include <string>

#include <dlib/server.h>

namespace tarn {

std::string url_decode(const std::string& text);
void read_url_fields(const std::string& text, dlib::key_value_map& fields);

}  // namespace tarn
