/*
 * Lower-cases a state name and turns each space, not other whitespace, into an underscore.
 */
#include "host/state_key.h"

#include "host/lower_case.h"

namespace tarn {

std::string state_key_id_of(std::string text) {
  text = lower_case(std::move(text));
  for (char& c : text) {
    if (c == ' ') c = '_';
  }
  return text;
}

}  // namespace tarn
