/*
 * Binds the state store, the embedded store and the store choice to one key id, claiming and
 * loading them once in the constructor. save and remove then act on what was loaded.
 */
#include "host/local_state.h"

#include "host/state_key.h"
#include "host/store_choice.h"

namespace tarn {

LocalState::LocalState(const std::string& key_id_text, Platform& platform, Log& log)
    : platform_(platform),
      key_id_(state_key_id_of(key_id_text)),
      state_store_(platform.open_state_store(key_id_)),
      embedded_(std::make_unique<EmbeddedStore>(*state_store_, log)) {
  // The choice is read first, but its status counts only after the claim and the load succeed.
  const Status chosen = read_store_choice(platform_, key_id_, &store_address_);
  // Claimed before it is read: a second server never even loads the state.
  open_status_ = state_store_->claim();
  if (!open_status_.is_ok()) {
    embedded_->refuse_writes(open_status_);
    return;
  }
  open_status_ = embedded_->load();
  const auto listening = embedded_->listening();
  port_ = listening.first;
  address_ = listening.second;
  if (open_status_.is_ok()) open_status_ = chosen;
}

Status LocalState::save() { return embedded_->save_listening(port_, address_); }

Status LocalState::remove() {
  const Status removed = embedded_->remove();
  const Status unchosen = write_store_choice(platform_, key_id_, StoreAddress());
  // Both removals are tried, and a failed state removal is reported ahead of the choice's.
  return removed.is_ok() ? unchosen : removed;
}

}  // namespace tarn
