// tarn::EtcdClient: the few calls of etcd's v3 JSON gateway that the pool
// store needs (range, txn, lease grant and revoke), through the platform's
// HTTP client. Keys and values travel base64-coded, 64-bit numbers as JSON
// strings, and etcd leaves out fields that are false or zero, so a missing
// "succeeded" means the transaction's compares failed.
//
// Every call has a deadline. A member that refuses the connection, does not
// answer within the attempt's time-out or answers with a server error is left
// for the next one of the list; the member that answered last is asked first.
// A call that no member answered before the deadline is Unavailable; a call
// that a member refused, or a failure no other member would overcome (a
// certificate refused), is an IoError, or NotFound when what it names (an
// etcd lease) does not exist.
//
//   EtcdClient client({"127.0.0.1:2379", "127.0.0.1:22379"});
//   EtcdRange range;
//   Status status = client.range("/tarn/office/", prefix_end("/tarn/office/"), deadline, &range);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/status.h"
#include "store/etcd_secrets.h"
#include "store/store_address.h"

namespace tarn {

// The first key after every key that starts with `prefix`.
std::string prefix_end(const std::string& prefix);

struct EtcdKeyValue {
  std::string key;
  std::string value;
  int64_t create_revision = 0;
  int64_t mod_revision = 0;
  int64_t lease = 0;  // the etcd lease the key is attached to, or 0
};

struct EtcdRange {
  int64_t revision = 0;  // the store's revision when it was read
  std::vector<EtcdKeyValue> kvs;
};

// One compare of a transaction: the key's (or, with range_end, every key's in
// [key, range_end)) modification revision against `revision`. A missing key
// has modification revision 0.
struct EtcdCompare {
  enum class Result { kEqual, kLess };
  std::string key;
  std::string range_end;
  Result result = Result::kEqual;
  int64_t revision = 0;
};

// One operation of a transaction: a put (with an etcd lease, or 0) or a delete.
struct EtcdOperation {
  bool remove = false;
  std::string key;
  std::string value;
  int64_t lease = 0;
};

// How a cluster is reached.
struct EtcdAccess {
  // "HOST:PORT" (plain HTTP), "http://HOST:PORT" or "https://HOST:PORT".
  std::vector<std::string> endpoints;
  // The certificates of https:// members; the user (with auth enabled),
  // whose token is asked for at the first call and again whenever etcd no
  // longer takes it.
  EtcdSecrets secrets;
};

// What a transaction did: whether its compares held, the store's revision
// after it (the revision of its writes when it held), and, when they did
// not hold, the keys it was asked to read then (those present).
struct EtcdTxnResult {
  bool succeeded = false;
  int64_t revision = 0;
  std::vector<EtcdKeyValue> seen;
};

// One change that a watch reports: a put, or a delete (kv.mod_revision is
// then the revision of the delete, kv.value empty).
struct EtcdWatchEvent {
  bool deleted = false;
  EtcdKeyValue kv;
};

// One message of a watch stream. `compacted` is set when the revision the
// watch started from is gone: the caller must read afresh.
struct EtcdWatchBatch {
  int64_t revision = 0;
  bool compacted = false;
  bool canceled = false;
  std::vector<EtcdWatchEvent> events;
};

class EtcdClient {
 public:
  // `attempt_ms` bounds one HTTP exchange. A client whose HTTP client cannot
  // be opened answers every call with open_status().
  explicit EtcdClient(EtcdAccess access, int attempt_ms = 2000);
  explicit EtcdClient(std::vector<std::string> endpoints, int attempt_ms = 2000)
      : EtcdClient(EtcdAccess{std::move(endpoints), {}}, attempt_ms) {}
  // The cluster of `address`, with the credentials read beside it.
  EtcdClient(const StoreAddress& address, int attempt_ms)
      : EtcdClient(EtcdAccess{address.endpoints, address.secrets}, attempt_ms) {}

  // Ok, or why this client cannot reach any member (the HTTP library cannot
  // be loaded, or this build has none).
  const Status& open_status() const { return open_status_; }

  // Every key in [key, range_end) (only `key` when range_end is empty),
  // read linearizably; with `count_only`, the keys are not returned.
  Status range(const std::string& key, const std::string& range_end, Deadline deadline,
               EtcdRange* out, bool count_only = false);
  // Runs `operations` when every compare holds; `*succeeded` says whether
  // they did.
  Status txn(const std::vector<EtcdCompare>& compares,
             const std::vector<EtcdOperation>& operations, Deadline deadline, bool* succeeded);
  // As above; when the compares fail, reads `failure_reads` instead.
  Status txn(const std::vector<EtcdCompare>& compares,
             const std::vector<EtcdOperation>& operations,
             const std::vector<std::string>& failure_reads, Deadline deadline,
             EtcdTxnResult* out);
  // Streams the changes of [key, range_end) from `start_revision` on, one
  // message at a time to `on_batch`, until the stream breaks (not Ok),
  // `on_batch` returns false or `stop()` turns true (Ok). `stop` is asked
  // about once a second and whenever data arrives.
  Status watch(const std::string& key, const std::string& range_end, int64_t start_revision,
               const std::function<bool(const EtcdWatchBatch&)>& on_batch,
               const std::function<bool()>& stop);
  // Deletes every key in [key, range_end).
  Status delete_range(const std::string& key, const std::string& range_end, Deadline deadline);
  // A new etcd lease of `ttl_seconds`; its id in `*id`.
  Status grant_lease(int64_t ttl_seconds, Deadline deadline, int64_t* id);
  Status revoke_lease(int64_t id, Deadline deadline);

  // The members, as "HOST:PORT, HOST:PORT", for messages.
  std::string members() const;

 private:
  // POSTs `body` to `path` on the members in turn until one answers, as
  // the user when there is one; the reply's body in `*reply`.
  Status post(const std::string& path, const std::string& body, Deadline deadline,
              std::string* reply);
  // The same, with `token` (when not empty) as the authorization;
  // `*token_refused` says whether the refusal was of the token.
  Status post_to_members(const std::string& path, const std::string& body, Deadline deadline,
                         const std::string& token, std::string* reply, bool* token_refused);
  // The user's token, authenticated when none is held.
  Status auth_token(Deadline deadline, std::string* token);
  // Drops `token` when it is still the one held.
  void forget_token(const std::string& token);

  const std::vector<std::string> endpoints_;
  const std::vector<std::string> urls_;  // of the endpoints, same order
  const int attempt_ms_;
  const std::string user_;
  const std::string password_;
  const bool has_certificate_;
  std::unique_ptr<HttpClient> http_;
  Status open_status_;
  std::mutex auth_mutex_;  // one authentication at a time
  std::string token_;
  std::mutex mutex_;
  std::size_t preferred_ = 0;  // the member that answered last
  std::size_t watch_skip_ = 0;  // the watch asks the member this far after it
};

}  // namespace tarn
