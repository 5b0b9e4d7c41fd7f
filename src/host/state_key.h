// The name the stored state goes by, and the key id it is stored under.
#pragma once

#include <string>

namespace tarn {

// Names the stored state; kept lower-cased with blanks as underscores.
constexpr const char kStateKeyIdText[] = "TARN Token Pool";

// The key id of a state named `text`: lower case, blanks as underscores.
std::string state_key_id_of(std::string text);

}  // namespace tarn
