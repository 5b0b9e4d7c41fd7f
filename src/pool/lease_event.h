// LeaseEvent and LeaseObserver: what happened to a lease, told to whoever
// attached to the pool (usage log, metrics). Events arrive in the order the
// changes were made, after the change is durable, outside the pool lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pool/token_record.h"

namespace tarn {

enum class LeaseEventKind {
  kGranted,              // record: the new lease
  kRefusedPoolFull,      // record: the lease asked for
  kRefusedWrongVersion,  // record: the lease asked for
  kRenewed,              // record: the lease with its new expiry
  kRenewalRefused,       // record: token id and start time as the renewal named them
  kReplaced,             // record: the lease taken away; replacement: the grant's record
  kExpired,              // record: the lease that ran out
  kReleased,             // record: the lease given back; requester_ip: who asked
  kForceReleased,        // record: the lease an administrator took away; actor,
                         // requester_ip: who asked
};

struct LeaseEvent {
  LeaseEventKind kind = LeaseEventKind::kGranted;
  TokenRecord record;
  TokenRecord replacement;  // kReplaced only
  int64_t time = 0;         // the clock reading of the change
  std::string reply;        // what the client was answered, where a client asked
  std::size_t in_use = 0;   // leases held after the change
  std::string actor;        // kForceReleased only
  std::string requester_ip; // kReleased, kForceReleased: the address the request came from
};

class LeaseObserver {
 public:
  virtual ~LeaseObserver() = default;
  // Called on one thread at a time; must not call back into the pool.
  virtual void on_lease_event(const LeaseEvent& event) = 0;
};

}  // namespace tarn
