#include "store/store_address.h"

#include <cstdlib>
#include <string>

namespace tarn {
namespace {

// A pool name is 1 to 64 characters, all letters, digits, ".", "_" or "-"; anything else, such as
// "/" or ":", fails it.
bool is_pool_name(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// "HOST:PORT", "http://HOST:PORT" or "https://HOST:PORT", with a host of
// letters, digits, "." and "-" (a name or an IPv4 address) and a port of
// 1..65535.
bool is_endpoint(std::string endpoint) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::size_t length = std::char_traits<char>::length(scheme);
    if (endpoint.compare(0, length, scheme) == 0) {
      endpoint.erase(0, length);
      break;
    }
  }
  const std::size_t colon = endpoint.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= endpoint.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = endpoint[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  const std::string port = endpoint.substr(colon + 1);
  // Allowing at most five digits keeps strtol well in range before the 1..65535 check; "0" and
  // "99999" both fail that check.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  return number >= 1 && number <= 65535;
}

}  // namespace

std::string StoreAddress::text() const {
  if (is_embedded()) return kFileStoreText;
  std::string out = kEtcdScheme;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (i > 0) out += ',';
    out += endpoints[i];
  }
  return out + "/" + pool;
}

bool parse_store_address(const std::string& text, StoreAddress* address, std::string* error) {
  if (text == kFileStoreText) {
    *address = StoreAddress();
    return true;
  }
  const std::string scheme = kEtcdScheme;
  if (text.compare(0, scheme.size(), scheme) != 0) {
    *error = "'" + text + "' is neither \"file\" nor etcd://HOST:PORT[,HOST:PORT...]/POOL";
    return false;
  }
  const std::string rest = text.substr(scheme.size());
  // The pool follows the last "/": members may be written with their scheme.
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string::npos || !is_pool_name(rest.substr(slash + 1))) {
    *error = "'" + text + "' names no pool: it ends in /POOL, a name of letters, digits, "
             "\".\", \"_\" and \"-\"";
    return false;
  }
  StoreAddress parsed;
  parsed.scheme = kEtcdStoreName;
  parsed.pool = rest.substr(slash + 1);
  const std::string list = rest.substr(0, slash);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = list.find(',', begin);
    // Each comma-separated piece must be a whole endpoint, so an empty list, a doubled comma or a
    // trailing comma yields an empty piece, which fails.
    const std::string endpoint = list.substr(begin, comma == std::string::npos ? comma : comma - begin);
    if (!is_endpoint(endpoint)) {
      *error = "'" + text + "': '" + endpoint + "' is not HOST:PORT";
      return false;
    }
    parsed.endpoints.push_back(endpoint);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  *address = std::move(parsed);
  return true;
}

}  // namespace tarn
