// Map of this file:
//   post        the members in turn, bounded by the attempt time-out and the
//               call's deadline, through the platform's HTTP client
//   calls       the JSON of range, txn, delete_range and the lease calls
#include "store/etcd/etcd_client.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "store/etcd/base64.h"

namespace tarn {
namespace {

using json = nlohmann::json;

// The gateway may send 64-bit numbers as strings, so both strings and integers are read; a missing
// or other-typed field gives 0. std::stoll throws on a non-numeric string, which is why callers
// parse inside try blocks.
int64_t number_of(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_string()) return std::stoll(it->get<std::string>());
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

// A missing field, a non-string or text that is not base64 gives empty bytes.
std::string bytes_of(const json& object, const char* name) {
  const auto it = object.find(name);
  std::string bytes;
  if (it != object.end() && it->is_string()) base64_decode(it->get<std::string>(), &bytes);
  return bytes;
}

// The gateway's own words for a refused call, or the reply itself.
std::string error_text(const std::string& reply) {
  // Parsing without exceptions yields a discarded value on bad JSON, so is_object is false and the
  // raw reply is used.
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_object()) {
    for (const char* name : {"message", "error"}) {
      const auto it = parsed.find(name);
      if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
  }
  // At most the first 200 characters of the reply.
  return reply.substr(0, 200);
}

// A call a member understood and refused. The gateway gives the gRPC code
// beside its words; NotFound (5) says that what the call names is gone.
Status refusal(const std::string& endpoint, const std::string& path, const std::string& reply) {
  constexpr int kGrpcNotFound = 5;
  const std::string text = "etcd at " + endpoint + " refused " + path + ": " + error_text(reply);
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_object()) {
    const auto code = parsed.find("code");
    // Only NotFound becomes not_found; every other refusal is an io_error.
    if (code != parsed.end() && code->is_number_integer() && code->get<int>() == kGrpcNotFound) {
      return Status::not_found(text);
    }
  }
  return Status::io_error(text);
}

// A deadline already passed gives 0, never a negative count, which ends the retry loop.
int milliseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// A failure of the connection that another member would not overcome, in
// words that name what to mend.
std::string describe_failure(HttpFailure failure, const std::string& endpoint,
                             bool has_certificate) {
  // Failure kinds not listed fall to the default and read as unreachable.
  switch (failure) {
    case HttpFailure::kServerCertificateUntrusted:
      return "the certificate of etcd at " + endpoint +
             " is not signed by the CA given for etcd, or is not made out to that host";
    case HttpFailure::kServerCertificateExpired:
      return "the certificate of etcd at " + endpoint + " has expired or is not valid yet";
    case HttpFailure::kClientCertificateRefused:
      if (!has_certificate) {
        return "etcd at " + endpoint +
               " requires a client certificate, and none was given (--etcd-cert, --etcd-key)";
      }
      return "etcd at " + endpoint +
             " refused this server's client certificate (it has expired, or is not signed by a "
             "CA that etcd trusts)";
    case HttpFailure::kLocalCertificate:
      return "the CA, client certificate or key given for etcd cannot be used";
    case HttpFailure::kTls:
      return "the TLS handshake with etcd at " + endpoint + " failed";
    default:
      return "etcd at " + endpoint + " cannot be reached";
  }
}

std::string url_of(const std::string& endpoint) {
  if (endpoint.compare(0, 7, "http://") == 0 || endpoint.compare(0, 8, "https://") == 0) {
    return endpoint;
  }
  return "http://" + endpoint;
}

std::vector<std::string> urls_of(const std::vector<std::string>& endpoints) {
  std::vector<std::string> urls;
  for (const std::string& endpoint : endpoints) urls.push_back(url_of(endpoint));
  return urls;
}

// One message of the stream ({"result":{...}} or {"error":{...}}).
bool read_watch_message(const json& message, EtcdWatchBatch* batch, std::string* failure) {
  // A message without a result object, such as an error message, ends the watch with its first 200
  // characters as the reason.
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) {
    *failure = "the watch ended: " + message.dump().substr(0, 200);
    return false;
  }
  batch->revision = number_of(result->value("header", json::object()), "revision");
  // A nonzero compact_revision marks the batch as compacted.
  batch->compacted = number_of(*result, "compact_revision") != 0;
  batch->canceled = result->value("canceled", false);
  const auto events = result->find("events");
  if (events == result->end() || !events->is_array()) return true;
  for (const json& event : *events) {
    EtcdWatchEvent read;
    // A put has no type: etcd leaves out fields that are zero.
    read.deleted = event.value("type", std::string()) == "DELETE";
    const json kv = event.value("kv", json::object());
    read.kv = {bytes_of(kv, "key"), bytes_of(kv, "value"), number_of(kv, "create_revision"),
               number_of(kv, "mod_revision")};
    batch->events.push_back(std::move(read));
  }
  return true;
}

}  // namespace

// The smallest key above every key with the prefix: the last byte below 0xff is raised by one
// after trailing 0xff bytes are dropped, so "ab" gives "ac" and "a\xff" gives "b". An empty
// prefix, or one of only 0xff bytes, gives "\0", which etcd reads as no upper bound.
std::string prefix_end(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty()) {
    if (static_cast<unsigned char>(end.back()) < 0xff) {
      end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
      return end;
    }
    end.pop_back();
  }
  return std::string(1, '\0');  // every key
}

// urls_ is built in the order of endpoints_, so one index names the same member in both; a failure
// to open the HTTP client is kept in open_status_ and returned by each call.
EtcdClient::EtcdClient(EtcdAccess access, int attempt_ms)
    : endpoints_(std::move(access.endpoints)),
      urls_(urls_of(endpoints_)),
      attempt_ms_(attempt_ms),
      user_(std::move(access.secrets.user)),
      password_(std::move(access.secrets.password)),
      has_certificate_(!access.secrets.tls.cert_pem.empty()) {
  open_status_ = open_http_client(access.secrets.tls, &http_);
}

// The endpoints joined with ", ".
std::string EtcdClient::members() const {
  std::string out;
  for (const std::string& endpoint : endpoints_) out += (out.empty() ? "" : ", ") + endpoint;
  return out;
}

Status EtcdClient::post(const std::string& path, const std::string& body, Deadline deadline,
                        std::string* reply) {
  if (!open_status_.is_ok()) return open_status_;
  // Without a user no token is sent and a 401 is not retried.
  if (user_.empty()) return post_to_members(path, body, deadline, "", reply, nullptr);
  // A token etcd no longer takes (it expires after a while unused, and
  // with every change of the users) is replaced once per call.
  for (int attempt = 0;; ++attempt) {
    std::string token;
    Status status = auth_token(deadline, &token);
    if (!status.is_ok()) return status;
    bool token_refused = false;
    status = post_to_members(path, body, deadline, token, reply, &token_refused);
    if (!token_refused || attempt == 1) return status;
    // Clears the token only if it is still the one refused, so a token another thread has already
    // renewed is kept.
    forget_token(token);
  }
}

Status EtcdClient::auth_token(Deadline deadline, std::string* token) {
  // The lock is held across the authenticate call, so concurrent callers wait and share one token
  // instead of each authenticating.
  std::lock_guard<std::mutex> lock(auth_mutex_);
  if (!token_.empty()) {
    *token = token_;
    return Status::ok();
  }
  const json request = {{"name", user_}, {"password", password_}};
  std::string reply;
  Status status =
      post_to_members("/v3/auth/authenticate", request.dump(), deadline, "", &reply, nullptr);
  if (!status.is_ok()) {
    // Unavailable is passed on as is, so a cluster that did not answer is not reported as a
    // refused user.
    if (status.is_unavailable()) return status;
    return Status::io_error("etcd refused the user \"" + user_ + "\" (" + status.message() +
                            ")");
  }
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_object() && parsed.value("token", json()).is_string()) {
    token_ = parsed["token"].get<std::string>();
  }
  if (token_.empty()) return Status::io_error("etcd gave the user \"" + user_ + "\" no token");
  *token = token_;
  return Status::ok();
}

void EtcdClient::forget_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(auth_mutex_);
  if (token_ == token) token_.clear();
}

Status EtcdClient::post_to_members(const std::string& path, const std::string& body,
                                   Deadline deadline, const std::string& token,
                                   std::string* reply, bool* token_refused) {
  // Starts from the member that last answered with 200.
  std::size_t member;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    member = preferred_;
  }
  std::string last_failure = "no member was tried";
  // Tries members in turn until the deadline; each failure that another member might not share
  // moves to the next.
  for (std::size_t tried = 0; milliseconds_until(deadline) > 0; ++tried) {
    // After a round in which no member answered, a short pause, so that a
    // cluster that is electing a leader is not asked in a tight loop.
    if (tried > 0 && tried % endpoints_.size() == 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(100, milliseconds_until(deadline))));
      if (milliseconds_until(deadline) <= 0) break;
    }
    const std::string& endpoint = endpoints_[member];
    HttpRequest request;
    request.method = "POST";
    request.url = urls_[member] + path;
    request.body = body;
    request.headers = {"Content-Type: application/json"};
    if (!token.empty()) request.headers.push_back("Authorization: " + token);
    // Each attempt gets attempt_ms_ but never runs past the call's deadline.
    request.deadline =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(attempt_ms_));
    HttpReply answer;
    const Status sent = http_->exchange(request, &answer);
    // Only 200 is success; the member that answered becomes the next call's first choice.
    if (sent.is_ok() && answer.status == 200) {
      *reply = std::move(answer.body);
      std::lock_guard<std::mutex> lock(mutex_);
      preferred_ = member;
      return Status::ok();
    }
    // Any 4xx returns at once with the body kept in `reply`, and no other member is tried.
    if (sent.is_ok() && answer.status >= 400 && answer.status < 500) {
      // The member understood the call and refused it: another would too.
      constexpr int kUnauthorized = 401;  // the gateway's word for an unknown token
      if (token_refused) *token_refused = answer.status == kUnauthorized;
      *reply = std::move(answer.body);
      return refusal(endpoint, path, *reply);
    }
    // A connection failure that is_transient rejects stops the call at once, described by
    // describe_failure.
    if (!sent.is_ok() && !is_transient(answer.failure)) {
      // A certificate refused: every member would refuse it too.
      return Status::io_error(describe_failure(answer.failure, endpoint, has_certificate_) +
                              " (" + sent.message() + ")");
    }
    // Transient failures, 5xx and other statuses are recorded as the last reason and the next
    // member is tried.
    last_failure = !sent.is_ok() ? sent.message()
                                 : endpoint + ": HTTP " + std::to_string(answer.status) + " " +
                                       error_text(answer.body);
    member = (member + 1) % endpoints_.size();
  }
  return Status::unavailable("no etcd member answered in time (last: " + last_failure + ")");
}

Status EtcdClient::range(const std::string& key, const std::string& range_end, Deadline deadline,
                         EtcdRange* out, bool count_only) {
  // Keys travel as base64; an empty range_end reads one key.
  json request = {{"key", base64_encode(key)}};
  if (!range_end.empty()) request["range_end"] = base64_encode(range_end);
  if (count_only) request["count_only"] = true;
  std::string reply;
  Status status = post("/v3/kv/range", request.dump(), deadline, &reply);
  if (!status.is_ok()) return status;
  const json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return Status::io_error("etcd's range reply is not JSON");
  EtcdRange result;
  // number_of can throw on a malformed number, and the throw becomes an io_error here.
  try {
    result.revision = number_of(parsed.value("header", json::object()), "revision");
    const auto kvs = parsed.find("kvs");
    if (kvs != parsed.end() && kvs->is_array()) {
      for (const json& kv : *kvs) {
        result.kvs.push_back({bytes_of(kv, "key"), bytes_of(kv, "value"),
                              number_of(kv, "create_revision"), number_of(kv, "mod_revision"),
                              number_of(kv, "lease")});
      }
    }
  } catch (const std::exception& e) {
    return Status::io_error(std::string("etcd's range reply cannot be read: ") + e.what());
  }
  *out = std::move(result);
  return Status::ok();
}

Status EtcdClient::txn(const std::vector<EtcdCompare>& compares,
                       const std::vector<EtcdOperation>& operations, Deadline deadline,
                       bool* succeeded) {
  EtcdTxnResult result;
  // The overload without failure reads, giving only whether the compares held.
  const Status status = txn(compares, operations, {}, deadline, &result);
  if (status.is_ok()) *succeeded = result.succeeded;
  return status;
}

Status EtcdClient::txn(const std::vector<EtcdCompare>& compares,
                       const std::vector<EtcdOperation>& operations,
                       const std::vector<std::string>& failure_reads, Deadline deadline,
                       EtcdTxnResult* out) {
  json compare_list = json::array();
  for (const EtcdCompare& compare : compares) {
    // Each compare tests a key's mod revision for EQUAL or LESS; the revision is sent as a string.
    json entry = {{"key", base64_encode(compare.key)},
                  {"target", "MOD"},
                  {"result", compare.result == EtcdCompare::Result::kEqual ? "EQUAL" : "LESS"},
                  {"mod_revision", std::to_string(compare.revision)}};
    if (!compare.range_end.empty()) entry["range_end"] = base64_encode(compare.range_end);
    compare_list.push_back(std::move(entry));
  }
  json success = json::array();
  for (const EtcdOperation& operation : operations) {
    if (operation.remove) {
      // A remove deletes one key; any value or lease on the operation is not sent.
      success.push_back({{"request_delete_range", {{"key", base64_encode(operation.key)}}}});
      continue;
    }
    json put = {{"key", base64_encode(operation.key)}, {"value", base64_encode(operation.value)}};
    // Lease 0 means none and is left out.
    if (operation.lease != 0) put["lease"] = std::to_string(operation.lease);
    success.push_back({{"request_put", std::move(put)}});
  }
  json failure = json::array();
  for (const std::string& key : failure_reads) {
    // Reads run only when the compares fail, so the caller sees the current values of those keys.
    failure.push_back({{"request_range", {{"key", base64_encode(key)}}}});
  }
  json request = {{"compare", std::move(compare_list)}, {"success", std::move(success)}};
  if (!failure.empty()) request["failure"] = std::move(failure);
  std::string reply;
  Status status = post("/v3/kv/txn", request.dump(), deadline, &reply);
  if (!status.is_ok()) return status;
  const json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return Status::io_error("etcd's txn reply is not JSON");
  EtcdTxnResult result;
  try {
    result.succeeded = parsed.value("succeeded", false);
    result.revision = number_of(parsed.value("header", json::object()), "revision");
    const auto responses = parsed.find("responses");
    // `seen` is filled only from a failed txn's range responses; the put and delete responses of
    // success are not read.
    if (!result.succeeded && responses != parsed.end() && responses->is_array()) {
      for (const json& response : *responses) {
        const json range = response.value("response_range", json::object());
        const auto kvs = range.find("kvs");
        if (kvs == range.end() || !kvs->is_array()) continue;
        for (const json& kv : *kvs) {
          result.seen.push_back({bytes_of(kv, "key"), bytes_of(kv, "value"),
                                 number_of(kv, "create_revision"), number_of(kv, "mod_revision")});
        }
      }
    }
  } catch (const std::exception& e) {
    return Status::io_error(std::string("etcd's txn reply cannot be read: ") + e.what());
  }
  *out = std::move(result);
  return Status::ok();
}

Status EtcdClient::delete_range(const std::string& key, const std::string& range_end,
                                Deadline deadline) {
  json request = {{"key", base64_encode(key)}};
  if (!range_end.empty()) request["range_end"] = base64_encode(range_end);
  std::string reply;
  return post("/v3/kv/deleterange", request.dump(), deadline, &reply);
}

Status EtcdClient::grant_lease(int64_t ttl_seconds, Deadline deadline, int64_t* id) {
  // The TTL is sent as a string, like the gateway's other 64-bit numbers.
  const json request = {{"TTL", std::to_string(ttl_seconds)}};
  std::string reply;
  Status status = post("/v3/lease/grant", request.dump(), deadline, &reply);
  if (!status.is_ok()) return status;
  const json parsed = json::parse(reply, nullptr, false);
  int64_t granted = 0;
  try {
    if (parsed.is_object()) granted = number_of(parsed, "ID");
  } catch (const std::exception&) {
    granted = 0;
  }
  // An ID of 0, a missing ID or one that cannot be read counts as no lease granted.
  if (granted == 0) return Status::io_error("etcd granted no lease: " + error_text(reply));
  *id = granted;
  return Status::ok();
}

Status EtcdClient::revoke_lease(int64_t id, Deadline deadline) {
  const json request = {{"ID", std::to_string(id)}};
  std::string reply;
  return post("/v3/lease/revoke", request.dump(), deadline, &reply);
}

}  // namespace tarn

namespace tarn {

// One stream to one member; each line read becomes a batch passed to on_batch.
Status EtcdClient::watch(const std::string& key, const std::string& range_end,
                         int64_t start_revision,
                         const std::function<bool(const EtcdWatchBatch&)>& on_batch,
                         const std::function<bool()>& stop) {
  if (!open_status_.is_ok()) return open_status_;
  std::string token;
  if (!user_.empty()) {
    // The watch takes no deadline, so the token is fetched within one attempt's time.
    const Status status = auth_token(
        std::chrono::steady_clock::now() + std::chrono::milliseconds(attempt_ms_), &token);
    if (!status.is_ok()) return status;
  }
  std::size_t member;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // watch_skip_ moves the watch one member past the preferred one for each stream that broke
    // before any message.
    member = (preferred_ + watch_skip_) % endpoints_.size();
  }
  const std::string endpoint = endpoints_[member];
  json create = {{"key", base64_encode(key)}, {"start_revision", std::to_string(start_revision)}};
  if (!range_end.empty()) create["range_end"] = base64_encode(range_end);
  HttpRequest request;
  request.method = "POST";
  request.url = urls_[member] + "/v3/watch";
  request.body = json{{"create_request", std::move(create)}}.dump();
  request.headers = {"Content-Type: application/json"};
  if (!token.empty()) request.headers.push_back("Authorization: " + token);
  // The stream lasts until it breaks or is stopped; a day bounds it.
  request.deadline = std::chrono::steady_clock::now() + std::chrono::hours(24);
  // Connecting takes at most attempt_ms_ and never more than a second.
  request.connect_ms = std::min(attempt_ms_, 1000);
  HttpCancel cancel;
  // The cancel handle ties the stream's end to the caller's stop function.
  cancel.stop_when(stop);
  bool received = false;
  bool ended_by_caller = false;
  std::string failure;
  // Messages come one a line ({"result":{...}} or {"error":{...}}).
  const auto on_line = [&](const std::string& line) {
    // Lines of only whitespace are skipped and keep the stream going.
    if (line.find_first_not_of(" \r\t") == std::string::npos) return true;
    EtcdWatchBatch batch;
    const json message = json::parse(line, nullptr, false);
    if (!message.is_object()) {
      failure = "the watch stream is not JSON";
      return false;
    }
    try {
      if (!read_watch_message(message, &batch, &failure)) return false;
    } catch (const std::exception& e) {
      failure = std::string("the watch stream cannot be read: ") + e.what();
      return false;
    }
    received = true;
    // on_batch returning false or stop() becoming true ends the stream, and the call then returns
    // ok.
    if (!on_batch(batch) || stop()) {
      ended_by_caller = true;
      return false;
    }
    return true;
  };
  HttpReply reply;
  const Status streamed = http_->stream(request, on_line, &cancel, &reply);
  // A cancelled stream counts as a normal end only when no message failed to be read.
  if (ended_by_caller || (reply.failure == HttpFailure::kCancelled && failure.empty())) {
    return Status::ok();
  }
  // A 401 drops the token so the next watch fetches a new one.
  if (reply.status == 401) forget_token(token);
  // A stream that broke before it said anything is asked of the next member.
  if (!received) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++watch_skip_;
  }
  // The reason is the message failure first, then the transport error, then the HTTP status.
  std::string why = !failure.empty()      ? failure
                    : !streamed.is_ok()  ? streamed.message()
                                         : "the stream ended (HTTP " +
                                               std::to_string(reply.status) + ")";
  // A failure that is neither transient nor a cancel is described as describe_failure describes
  // it.
  if (!streamed.is_ok() && !is_transient(reply.failure) &&
      reply.failure != HttpFailure::kCancelled) {
    why = describe_failure(reply.failure, endpoint, has_certificate_) + " (" + why + ")";
  }
  // Every other ending, including a stream that closed cleanly, is an io_error naming the member.
  return Status::io_error("the watch at " + endpoint + " broke: " + why);
}

}  // namespace tarn
