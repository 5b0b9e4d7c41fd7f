#include "host/token_id_collisions.h"

#include <string>

#include "log/printable.h"

namespace tarn {

namespace {

// "ann on PC1 (10.0.0.1)", with every byte a terminal could act on escaped.
std::string holder(const TokenRecord& record) {
  return tarn::printable(record.login) + " on " + tarn::printable(record.computer) + " (" +
         tarn::printable(record.ip) + ")";
}

}  // namespace

void TokenIdCollisions::on_lease_event(const tarn::LeaseEvent& event) {
  if (event.kind != tarn::LeaseEventKind::kReplaced) return;
  const TokenRecord& old_lease = event.record;
  const TokenRecord& grant = event.replacement;
  // The same workstation asking again is the protocol working as meant.
  if (old_lease.computer == grant.computer && old_lease.login == grant.login) return;
  log_.warn("Token id '%s' was taken from %s by %s: both ask under token ids that begin with "
            "the same 8 bytes, which name one token. Give each workstation an id that differs "
            "in its first 8 bytes (see docs/protocol.md).",
            tarn::printable(old_lease.token_id).c_str(), holder(old_lease).c_str(),
            holder(grant).c_str());
}

}  // namespace tarn
