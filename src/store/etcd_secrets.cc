/*
 * Turns etcd credentials into a one-line JSON object and back; decoding accepts only the five
 * known text fields and leaves `*secrets` unchanged on any error.
 */
#include "store/etcd_secrets.h"

#include <nlohmann/json.hpp>

namespace tarn {
namespace {

using json = nlohmann::json;

constexpr const char* kFields[] = {"ca", "cert", "key", "user", "password"};

// Any name other than the first four maps to the password, so callers pass only names from
// kFields.
std::string* field_of(EtcdSecrets& secrets, const std::string& name) {
  if (name == "ca") return &secrets.tls.ca_pem;
  if (name == "cert") return &secrets.tls.cert_pem;
  if (name == "key") return &secrets.tls.key_pem;
  if (name == "user") return &secrets.user;
  return &secrets.password;
}

}  // namespace

std::string encode_etcd_secrets(const EtcdSecrets& secrets) {
  json out = json::object();
  // field_of needs a non-const reference, hence the copy.
  EtcdSecrets copy = secrets;
  for (const char* name : kFields) {
    const std::string* value = field_of(copy, name);
    // Empty fields are left out; decoding such text leaves them empty again.
    if (!value->empty()) out[name] = *value;
  }
  return out.dump() + "\n";
}

Status decode_etcd_secrets(const std::string& text, EtcdSecrets* secrets) {
  // Without exceptions, malformed text parses to a discarded value, which is not an object and is
  // refused below.
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return Status::io_error("the etcd credentials are not a JSON object");
  EtcdSecrets read;
  for (const auto& item : parsed.items()) {
    bool known = false;
    for (const char* name : kFields) known = known || item.key() == name;
    if (!known || !item.value().is_string()) {
      return Status::io_error("the etcd credentials hold a field \"" + item.key() +
                              "\" that is unknown or not text");
    }
    *field_of(read, item.key()) = item.value().get<std::string>();
  }
  *secrets = std::move(read);
  return Status::ok();
}

}  // namespace tarn
