// StoreAddress: where a server keeps its pool, as an operator writes it:
// "file" (the embedded store of this computer) or
// "etcd://HOST:PORT[,HOST:PORT...]/POOL" (the pool named POOL in an etcd
// cluster reached through any of the listed members). A member written
// "https://HOST:PORT" is reached over TLS, "HOST:PORT" or "http://HOST:PORT"
// over plain HTTP.
//
//   StoreAddress address;
//   std::string error;
//   if (!parse_store_address("etcd://10.0.0.5:2379,10.0.0.6:2379/office", &address, &error)) ...
#pragma once

#include <string>
#include <vector>

#include "store/etcd_secrets.h"

namespace tarn {

constexpr char kFileStoreText[] = "file";
constexpr char kEtcdStoreName[] = "etcd";
constexpr char kEtcdScheme[] = "etcd://";

struct StoreAddress {
  // The store's name, as the store registry knows it: kFileStoreText for
  // the embedded store, kEtcdStoreName for an etcd cluster.
  std::string scheme = kFileStoreText;
  std::vector<std::string> endpoints;   // "[SCHEME://]HOST:PORT", in the order given
  std::string pool;                     // letters, digits, ".", "_" and "-"
  // Not part of the text: kept apart, beside the local state.
  EtcdSecrets secrets;

  bool is_embedded() const { return scheme == kFileStoreText; }

  // The text it was read from, in its plain form.
  std::string text() const;
};

// Reads an address; false with the reason in `error` when it is neither
// "file" nor a well-formed etcd address.
bool parse_store_address(const std::string& text, StoreAddress* address, std::string* error);

}  // namespace tarn
