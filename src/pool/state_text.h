// The state text: the whole pool, the port and the address as one line of
// fields separated by "|", the form in which they survive a restart.
//
// Texts are escaped so that every text survives a save and a load unchanged:
// "%" is written "%25" and "|" is written "%7C", nothing else, so a state
// whose texts hold neither is byte for byte the plain unescaped form. Fields
// are split on "|" first and unescaped afterwards; a "%" that starts neither
// sequence is kept as it is, so plain texts written without escaping load.
#pragma once

#include <cstdint>
#include <string>

#include "pool/pool_state.h"

namespace tarn {

// Everything the stored value holds: the pool, and the listening port and
// address that the host keeps with it.
struct StoredState {
  PoolState pool;
  int32_t port = -1;  // -1 while no port is chosen
  std::string host_address;
};

std::string escape_state_field(const std::string& text);
std::string unescape_state_field(const std::string& field);

// The state text of `state`.
std::string format_state_text(const StoredState& state);

// One lease record as the state text holds it: its ten fields joined by "|"
// and escaped the same way. A distributed store keeps each lease under a key
// of its own in this form, so every server reads what any other wrote.
std::string format_record_text(const TokenRecord& record);
// Reads a record text; false when it holds fewer than the eight fields a
// record needs (computer and application version may be missing).
bool parse_record_text(const std::string& text, TokenRecord* record);

// A pool's terms as a distributed store keeps them under a key of their own:
// capacity, definition, maintenance time and required version, joined by
// "|" and escaped the same way ("5|Demo pool|1924905600|").
std::string format_terms_text(const PoolTerms& terms);
// Reads a terms text as tolerantly as the state text: numbers that are not
// numbers read as 0, and missing fields are empty.
PoolTerms parse_terms_text(const std::string& text);

// Reads a state text into `state`, field by field, as tolerant as the store
// has always been: numbers that are not numbers read as 0, records are
// appended to the leases, and a text that ends early leaves the members it
// does not reach as they are. A record count larger than the records present stops at
// the end of the text (a record needs at least its first eight fields).
void parse_state_text(const std::string& text, StoredState& state);

}  // namespace tarn
