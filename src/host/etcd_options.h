// The credentials an operator gives with --store for an etcd cluster that
// runs with TLS or users: PEM files named on the command line, read once and
// then kept beside the local state; the password from a file or standard
// input ("-"), never from the command line, where `ps` would show it.
//
//   EtcdOptions options;
//   if (options.take(argc, argv, &i)) continue;  // while reading the options
//   std::string error;
//   if (!read_etcd_options(options, &address.secrets, &error)) ...
#pragma once

#include <string>

#include "store/etcd_secrets.h"

namespace tarn {

struct EtcdOptions {
  const char* ca = nullptr;             // --etcd-ca FILE
  const char* cert = nullptr;           // --etcd-cert FILE
  const char* key = nullptr;            // --etcd-key FILE
  const char* user = nullptr;           // --etcd-user NAME
  const char* password_file = nullptr;  // --etcd-password-file FILE|-

  bool any() const { return ca || cert || key || user || password_file; }
  // Takes argv[*i] and its value when it is one of the options above, and
  // moves *i past them.
  bool take(int argc, char** argv, int* i);
};

// Reads what the options name into `secrets`; false with the reason (the
// option and file at fault) in `error`.
bool read_etcd_options(const EtcdOptions& options, EtcdSecrets* secrets, std::string* error);

}  // namespace tarn
