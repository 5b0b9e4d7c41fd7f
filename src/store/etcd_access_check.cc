// The check a server makes of its cluster before it serves or stores the
// choice: one read of the terms key, as the user, so that a certificate or
// a password that etcd refuses stops it with the reason instead of closing
// every request later.
#include "store/etcd_client.h"
#include "store/open_etcd_store.h"

namespace tarn {

Status check_etcd_access(const StoreAddress& address,
                         std::chrono::steady_clock::time_point deadline) {
  EtcdClient client(address, 2000);
  if (!client.open_status().is_ok()) return client.open_status();
  EtcdRange range;
  const Status status =
      client.range("/tarn/" + address.pool + "/terms", "", deadline, &range, true);
  if (status.is_ok() || status.is_unavailable()) return status;
  return Status::io_error("etcd (" + client.members() + ") cannot be used: " + status.message());
}

}  // namespace tarn
