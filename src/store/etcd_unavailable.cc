// The Windows build keeps its pool in the registry only: it has no etcd client.
#include "store/open_etcd_store.h"

namespace tarn {

Status open_etcd_store(const StoreAddress& address, Clock&, Log&, std::unique_ptr<PoolStore>*) {
  return Status::unsupported("the etcd store (" + address.text() +
                             ") is not available in this build of TARN; it keeps its pool in "
                             "the registry (tarn --store file)");
}

Status open_etcd_history(const StoreAddress& address, std::unique_ptr<PoolHistory>*) {
  return Status::unsupported("the etcd store (" + address.text() +
                             ") is not available in this build of TARN");
}

Status check_etcd_access(const StoreAddress& address, std::chrono::steady_clock::time_point) {
  return Status::unsupported("the etcd store (" + address.text() +
                             ") is not available in this build of TARN");
}

}  // namespace tarn
