// open_etcd_store: the pool store of an etcd cluster, where the build has one.
// The POSIX build reaches etcd through its JSON gateway (etcd_store.cc); the
// Windows build has no client for it and says so (etcd_unavailable.cc).
#pragma once

#include <memory>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/status.h"
#include "pool/pool_store.h"
#include "store/store_address.h"

namespace tarn {

// The store of the pool `address` names; Unsupported, with a message for the
// operator, where this build cannot reach etcd. Nothing is contacted yet.
Status open_etcd_store(const StoreAddress& address, Clock& clock, Log& log,
                       std::unique_ptr<PoolStore>* store);

}  // namespace tarn
