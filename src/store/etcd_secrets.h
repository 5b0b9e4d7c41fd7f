// tarn::EtcdSecrets: what a server shows an etcd cluster that runs with TLS
// and users: the CA of the members' certificates, a client certificate and
// key, an etcd user and password. Given at install time, kept beside the
// local state as one owner-only value (never in the store text, a log entry
// or a page), in this form:
//
//   {"ca":"-----BEGIN CERTIFICATE-----\n...","cert":"...","key":"...",
//    "user":"tarn","password":"..."}
//
// Absent fields are empty: the system's CAs, no certificate, no user.
#pragma once

#include <string>

#include "platform/http_client.h"
#include "platform/status.h"

namespace tarn {

struct EtcdSecrets {
  HttpTls tls;
  std::string user;
  std::string password;

  bool empty() const {
    return tls.ca_pem.empty() && tls.cert_pem.empty() && tls.key_pem.empty() && user.empty();
  }
};

std::string encode_etcd_secrets(const EtcdSecrets& secrets);
// IoError when `text` is not in the form above.
Status decode_etcd_secrets(const std::string& text, EtcdSecrets* secrets);

}  // namespace tarn
