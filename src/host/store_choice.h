// The store choice: which store keeps this server's pool, kept beside the
// local state as a value of its own ("<state key id>_store": a file in the
// state directory on Linux, a registry key on Windows) holding the store's
// address text. Nothing stored means the embedded store, so the local
// state's own value keeps its bytes whatever the choice. The credentials
// of an etcd store (certificates, user and password) are a second value,
// "<state key id>_store_secrets", owner-only like the state itself.
#pragma once

#include <string>

#include "platform/platform.h"
#include "store/store_address.h"

namespace tarn {

// The stored choice with its credentials; the embedded store when nothing
// is stored. A stored text that is not an address, or a value that cannot
// be read, is an error.
tarn::Status read_store_choice(tarn::Platform& platform, const std::string& state_key_id,
                               tarn::StoreAddress* address);
// Stores the choice and its credentials (the secrets value is removed when
// there are none); choosing the embedded store removes both values.
tarn::Status write_store_choice(tarn::Platform& platform, const std::string& state_key_id,
                                const tarn::StoreAddress& address);

}  // namespace tarn
