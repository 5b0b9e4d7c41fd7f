// Stored values as a damaged or hostile store may hold them: unframing never
// reads outside the value, and a state that loads survives a save and a load
// unchanged (the text it saves loads to a state that saves the same text).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pool/state_text.h"
#include "pool/state_value.h"

namespace {

std::string saved_text_after_loading(const std::string& state_text) {
  tarn::StoredState state;
  tarn::parse_state_text(state_text, state);
  return tarn::format_state_text(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);

  // The input as a stored value, and as a state text in a valid frame.
  std::string state_text;
  if (tarn::unframe_state_value(value, &state_text)) {
    FUZZ_CHECK(tarn::frame_state_value(state_text) == value);
  } else {
    state_text = value;
  }
  // A state text is never empty (it starts with the token count), and a
  // frame around nothing is refused as too short.
  if (!state_text.empty()) {
    std::string unframed;
    FUZZ_CHECK(tarn::unframe_state_value(tarn::frame_state_value(state_text), &unframed));
    FUZZ_CHECK(unframed == state_text);
  }

  const std::string saved = saved_text_after_loading(state_text);
  FUZZ_CHECK(saved_text_after_loading(saved) == saved);

  // Any text in a field comes back from its escaped form.
  FUZZ_CHECK(tarn::unescape_state_field(tarn::escape_state_field(value)) == value);
  return 0;
}
