// The state text: the whole pool, the port and the address as one line of
// fields separated by "|", the form in which they survive a restart.
//
// Texts are escaped so that every text survives a save and a load unchanged:
// "%" is written "%25" and "|" is written "%7C", nothing else, so a state
// whose texts hold neither is byte for byte the plain unescaped form. Fields
// are split on "|" first and unescaped afterwards; a "%" that starts neither
// sequence is kept as it is, so plain texts written without escaping load.
#pragma once

#include <string>

class Data;

namespace tarn {

std::string escape_state_field(const std::string& text);
std::string unescape_state_field(const std::string& field);

// The state text of `data`'s persisted members and records.
std::string format_state_text(const Data& data);

// Reads a state text into `data`, field by field, as tolerant as the store has
// always been: numbers that are not numbers read as 0, records are appended
// to data.tokens, and a text that ends early leaves the members it does not
// reach as they are. A record count larger than the records present stops at
// the end of the text (a record needs at least its first eight fields).
void parse_state_text(const std::string& text, Data& data);

}  // namespace tarn
