#include "host/store_choice.h"

namespace tarn {

namespace {

std::string choice_key_id(const std::string& state_key_id) { return state_key_id + "_store"; }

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
  if (!tarn::parse_store_address(text, address, &error)) {
    return tarn::Status::io_error("the store chosen in " + store->location() +
                                  " cannot be used: " + error);
  }
  return tarn::Status::ok();
}

tarn::Status write_store_choice(tarn::Platform& platform, const std::string& state_key_id,
                                const tarn::StoreAddress& address) {
  auto store = platform.open_state_store(choice_key_id(state_key_id));
  if (address.is_embedded()) {
    const tarn::Status removed = store->remove();
    return removed.is_not_found() ? tarn::Status::ok() : removed;
  }
  return store->write(address.text() + "\n");
}

}  // namespace tarn
