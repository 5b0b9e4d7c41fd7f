/*
 * Reads and writes the store choice as two state-store values named from the state key id: the
 * address text and the etcd credentials. A missing choice reads as the default StoreAddress, and a
 * missing credentials value leaves the parsed address's secrets alone. Writing stores the
 * credentials before the address, and an embedded choice removes both values.
 */
#include "host/store_choice.h"

namespace tarn {

namespace {

// With key id "x", the values are "x_store" and "x_store_secrets".
std::string choice_key_id(const std::string& state_key_id) { return state_key_id + "_store"; }
std::string secrets_key_id(const std::string& state_key_id) {
  return state_key_id + "_store_secrets";
}

// Not-found counts as success, so removing a value that was never written, or removing it twice,
// does not fail.
tarn::Status remove_value(tarn::StateStore& store) {
  const tarn::Status removed = store.remove();
  return removed.is_not_found() ? tarn::Status::ok() : removed;
}

}  // namespace

tarn::Status read_store_choice(tarn::Platform& platform, const std::string& state_key_id,
                               tarn::StoreAddress* address) {
  auto store = platform.open_state_store(choice_key_id(state_key_id));
  std::string text;
  const tarn::Status status = store->read(&text);
  if (status.is_not_found()) {
    *address = tarn::StoreAddress();
    return tarn::Status::ok();
  }
  if (!status.is_ok()) return status;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string error;
  tarn::StoreAddress read;
  if (!tarn::parse_store_address(text, &read, &error)) {
    return tarn::Status::io_error("the store chosen in " + store->location() +
                                  " cannot be used: " + error);
  }
  auto secrets_store = platform.open_state_store(secrets_key_id(state_key_id));
  std::string secrets;
  tarn::Status secrets_read = secrets_store->read(&secrets);
  if (secrets_read.is_ok()) secrets_read = tarn::decode_etcd_secrets(secrets, &read.secrets);
  // A missing secrets value is accepted; a decode failure or any other read error fails the whole
  // read and leaves *address untouched.
  if (!secrets_read.is_ok() && !secrets_read.is_not_found()) {
    return tarn::Status::io_error("the etcd credentials in " + secrets_store->location() +
                                  " cannot be used: " + secrets_read.message());
  }
  *address = std::move(read);
  return tarn::Status::ok();
}

tarn::Status write_store_choice(tarn::Platform& platform, const std::string& state_key_id,
                                const tarn::StoreAddress& address) {
  auto store = platform.open_state_store(choice_key_id(state_key_id));
  auto secrets_store = platform.open_state_store(secrets_key_id(state_key_id));
  if (address.is_embedded()) {
    const tarn::Status removed = remove_value(*store);
    if (!removed.is_ok()) return removed;
    return remove_value(*secrets_store);
  }
  // The credentials first: a choice is never stored without those it needs.
  const tarn::Status secrets =
      address.secrets.empty() ? remove_value(*secrets_store)
                              : secrets_store->write(tarn::encode_etcd_secrets(address.secrets));
  if (!secrets.is_ok()) return secrets;
  return store->write(address.text() + "\n");
}

}  // namespace tarn
