// open_etcd_store: the pool store of an etcd cluster, where the build has one.
// The POSIX build reaches etcd through its JSON gateway (etcd_store.cc); the
// Windows build has no client for it and says so (etcd_unavailable.cc).
#pragma once

#include <chrono>
#include <memory>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/status.h"
#include "pool/pool_history.h"
#include "pool/pool_store.h"
#include "store/store_address.h"

namespace tarn {

// The store of the pool `address` names; Unsupported, with a message for the
// operator, where this build cannot reach etcd. Nothing is contacted yet.
Status open_etcd_store(const StoreAddress& address, Clock& clock, Log& log,
                       std::unique_ptr<PoolStore>* store);

// The pool's history per hour and day, kept in the cluster of `address`
// beside the pool; Unsupported where this build cannot reach etcd.
Status open_etcd_history(const StoreAddress& address, std::unique_ptr<PoolHistory>* history);

// Asks the cluster of `address` for its pool's terms, as its credentials
// say. Ok when a member answered; Unavailable when none did in time; IoError
// naming what was refused (the members' certificate, this server's, the
// user or password); Unsupported where this build cannot reach etcd.
Status check_etcd_access(const StoreAddress& address,
                         std::chrono::steady_clock::time_point deadline);

}  // namespace tarn
