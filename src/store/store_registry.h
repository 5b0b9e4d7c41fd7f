// tarn::StoreRegistry: the pool stores this build has, by the scheme that
// their address text starts with ("file", "etcd"). Each store outside the
// embedded one registers itself (register_<scheme>_store, beside its code);
// the build calls the registrations its platform allows (built_in_stores),
// so that a build without a store simply has no entry for it and says so
// when it is chosen.
//
//   const StoreRegistry stores = built_in_stores();
//   std::unique_ptr<PoolStore> store;
//   Status status = stores.open(address, clock, log, &store);  // null store: the embedded one
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "log/log.h"
#include "platform/clock.h"
#include "platform/status.h"
#include "pool/pool_store.h"
#include "store/store_address.h"

namespace tarn {

class StoreRegistry {
 public:
  // Opens the store an address names; contacts nobody yet.
  using Opener = std::function<Status(const StoreAddress& address, Clock& clock, Log& log,
                                      std::unique_ptr<PoolStore>* store)>;

  // `own_place` says where this build keeps its pool otherwise ("the
  // registry"), for the message about a store it does not have.
  explicit StoreRegistry(std::string own_place) : own_place_(std::move(own_place)) {}

  void add(const std::string& scheme, Opener open) { openers_[scheme] = std::move(open); }

  // The store `address` names. The embedded store ("file") is the host's
  // own: `*store` is then left null. Unsupported, with a message for the
  // operator, when this build has no store of that scheme.
  Status open(const StoreAddress& address, Clock& clock, Log& log,
              std::unique_ptr<PoolStore>* store) const;

 private:
  std::string own_place_;
  std::map<std::string, Opener> openers_;
};

// The stores of this build: the embedded store, and every store its
// platform allows (the list is made by the build, cmake/built_in_stores.cc.in).
StoreRegistry built_in_stores();

}  // namespace tarn
