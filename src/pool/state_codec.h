// The codec between a StoredState and the stored value's bytes: the state
// text (state_text.h), framed with its digest and scrambled (state_value.h).
#pragma once

#include <string>
#include <utility>

#include "pool/state_text.h"
#include "pool/state_value.h"

namespace tarn {

inline std::string encode_state(const StoredState& state) {
  return frame_state_value(format_state_text(state));
}

// False, and `state` untouched, when the value is not one of ours or is damaged.
inline bool decode_state(const std::string& value, StoredState* state) {
  std::string text;
  if (!unframe_state_value(value, &text)) return false;
  StoredState decoded;
  parse_state_text(text, decoded);
  *state = std::move(decoded);
  return true;
}

}  // namespace tarn
