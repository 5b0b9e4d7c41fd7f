// TokenIdCollisions: warns the administrator when two workstations share a
// token id. The pool keeps the first 8 bytes of an id, so ids such as
// ACCOUNTING-PC1 and ACCOUNTING-PC2 name one token, and each grant takes it
// from the other; nothing else would ever tell.
#pragma once

#include "log/log.h"
#include "pool/lease_event.h"

namespace tarn {

class TokenIdCollisions : public tarn::LeaseObserver {
 public:
  explicit TokenIdCollisions(tarn::Log& log) : log_(log) {}

  // A grant that replaced a live lease of another computer or login: one
  // WARN entry naming both holders.
  void on_lease_event(const tarn::LeaseEvent& event) override;

 private:
  tarn::Log& log_;
};

}  // namespace tarn
