// save_state / load_state / delete_state: the pool, port and address written
// to and read from the platform's state store as one framed value.
#include <string>

#include "host/data.h"
#include "pool/state_text.h"
#include "pool/state_value.h"

// Callers keep this from overlapping a pool operation (lock_pool()); inside
// the lease operations the lock is already held.
bool Data::save_state() {
  const std::string value = tarn::frame_state_value(tarn::format_state_text(*this));
  return platform().write_state(state_key_id, value).is_ok();
}

bool Data::load_state() {
  // Nothing stored, an unreadable store and a foreign or damaged value all
  // leave the defaults in place, silently.
  std::string value;
  if (!platform().read_state(state_key_id, &value).is_ok()) return false;
  std::string text;
  if (!tarn::unframe_state_value(value, &text)) return false;
  tarn::parse_state_text(text, *this);
  return true;
}

bool Data::delete_state() { return platform().delete_state(state_key_id).is_ok(); }
