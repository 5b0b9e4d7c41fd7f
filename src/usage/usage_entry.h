// The entries of the usage log as JSON text, one object per line, keys in a
// fixed order; the chain's "mac" is added when the entry is sealed
// (usage_chain.h). For example:
//
//   {"seq":12,"time":"2026-12-12T14:05:09Z","event":"grant","token":"PC-7",
//    "login":"ann","computer":"pc7","ip":"10.0.0.7","version":"2.1","in_use":3
//
// (one line; the closing brace comes after the mac).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pool/lease_event.h"
#include "pool/pool_state.h"

namespace tarn {

// The entry of a lease event, as a JSON object without its closing brace.
std::string lease_entry_text(uint64_t seq, const LeaseEvent& event);
// The entry of the server's start or stop ("start", "stop") with the terms
// it serves, as a JSON object without its closing brace. A server of a pool
// that several servers serve names itself last, as "server" (host name and
// port): the lines up to its next start are its own.
std::string server_entry_text(uint64_t seq, int64_t time, const char* event,
                              const PoolTerms& terms, std::size_t in_use,
                              const std::string& server = "");

}  // namespace tarn
