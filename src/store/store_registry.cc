/*
 * Opens the store an address names by looking up the opener registered for its scheme. The
 * embedded store needs no object and leaves `*store` null, and a scheme with no opener returns
 * Unsupported, naming where this build keeps its pool.
 */
#include "store/store_registry.h"

namespace tarn {

Status StoreRegistry::open(const StoreAddress& address, Clock& clock, Log& log,
                           std::unique_ptr<PoolStore>* store) const {
  store->reset();
  if (address.is_embedded()) return Status::ok();
  const auto it = openers_.find(address.scheme);
  if (it == openers_.end()) {
    return Status::unsupported("the " + address.scheme + " store (" + address.text() +
                               ") is not available in this build of TARN; it keeps its pool in " +
                               own_place_ + " (tarn --store file)");
  }
  return it->second(address, clock, log, store);
}

}  // namespace tarn
