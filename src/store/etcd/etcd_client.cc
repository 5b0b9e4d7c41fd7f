// Map of this file:
//   curl        one easy handle per exchange, kept for reuse (its connection
//               stays open), the reply gathered into a string
//   post        the members in turn, bounded by the attempt time-out and the
//               call's deadline
//   calls       the JSON of range, txn, delete_range and the lease calls
#include "store/etcd/etcd_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "store/etcd/base64.h"

namespace tarn {
namespace {

using json = nlohmann::json;

// libcurl wants its global set-up once, before any handle, on any thread.
void curl_ready() {
  static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)initialized;
}

struct CurlHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t gather(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

int64_t number_of(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_string()) return std::stoll(it->get<std::string>());
  if (it->is_number_integer()) return it->get<int64_t>();
  return 0;
}

std::string bytes_of(const json& object, const char* name) {
  const auto it = object.find(name);
  std::string bytes;
  if (it != object.end() && it->is_string()) base64_decode(it->get<std::string>(), &bytes);
  return bytes;
}

// The gateway's own words for a refused call, or the reply itself.
std::string error_text(const std::string& reply) {
  const json parsed = json::parse(reply, nullptr, false);
  if (parsed.is_object()) {
    for (const char* name : {"message", "error"}) {
      const auto it = parsed.find(name);
      if (it != parsed.end() && it->is_string()) return it->get<std::string>();
    }
  }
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
    if (code != parsed.end() && code->is_number_integer() && code->get<int>() == kGrpcNotFound) {
      return Status::not_found(text);
    }
  }
  return Status::io_error(text);
}

int milliseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Keeps handles between calls, so that their connections to the members are
// used again instead of being opened for every request.
class HandlePool {
 public:
  CurlHandle take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return CurlHandle(curl_easy_init());
    CurlHandle handle = std::move(idle_.back());
    idle_.pop_back();
    return handle;
  }
  void give_back(CurlHandle handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < 16) idle_.push_back(std::move(handle));
  }

 private:
  std::mutex mutex_;
  std::vector<CurlHandle> idle_;
};

HandlePool& handles() {
  static HandlePool pool;
  return pool;
}

// One POST; CURLE_OK and the HTTP status, the body in `*reply`.
CURLcode exchange(CURL* handle, const std::string& url, const std::string& body, int timeout_ms,
                  long* http_status, std::string* reply) {
  curl_easy_reset(handle);
  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, gather);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, reply);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(1, timeout_ms)));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max(1, std::min(timeout_ms, 1000))));
  // Signals would reach the server's other threads; time-outs work without.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, http_status);
  return code;
}

// One watch stream's reading: the bytes of a message not yet complete, and
// how the stream ended.
struct WatchStream {
  const std::function<bool(const EtcdWatchBatch&)>* on_batch = nullptr;
  const std::function<bool()>* stop = nullptr;
  std::string pending;
  bool ended_by_caller = false;
  bool received = false;
  std::string failure;
};

// One message of the stream ({"result":{...}} or {"error":{...}}).
bool read_watch_message(const json& message, EtcdWatchBatch* batch, std::string* failure) {
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) {
    *failure = "the watch ended: " + message.dump().substr(0, 200);
    return false;
  }
  batch->revision = number_of(result->value("header", json::object()), "revision");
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

// Splits the stream into its messages (one a line) and hands each over;
// returning less than it was given ends the transfer.
size_t watch_gather(char* data, size_t size, size_t count, void* user) {
  WatchStream& stream = *static_cast<WatchStream*>(user);
  stream.pending.append(data, size * count);
  std::size_t end;
  while ((end = stream.pending.find('\n')) != std::string::npos) {
    const std::string line = stream.pending.substr(0, end);
    stream.pending.erase(0, end + 1);
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    EtcdWatchBatch batch;
    try {
      const json message = json::parse(line, nullptr, false);
      if (!message.is_object()) {
        stream.failure = "the watch stream is not JSON";
        return 0;
      }
      if (!read_watch_message(message, &batch, &stream.failure)) return 0;
    } catch (const std::exception& e) {
      stream.failure = std::string("the watch stream cannot be read: ") + e.what();
      return 0;
    }
    stream.received = true;
    if (!(*stream.on_batch)(batch)) {
      stream.ended_by_caller = true;
      return 0;
    }
  }
  if ((*stream.stop)()) {
    stream.ended_by_caller = true;
    return 0;
  }
  return size * count;
}

// libcurl asks about once a second while the stream is quiet.
int watch_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  WatchStream& stream = *static_cast<WatchStream*>(user);
  if (!(*stream.stop)()) return 0;
  stream.ended_by_caller = true;
  return 1;
}

}  // namespace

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

EtcdClient::EtcdClient(std::vector<std::string> endpoints, int attempt_ms)
    : endpoints_(std::move(endpoints)), attempt_ms_(attempt_ms) {
  curl_ready();
}

std::string EtcdClient::members() const {
  std::string out;
  for (const std::string& endpoint : endpoints_) out += (out.empty() ? "" : ", ") + endpoint;
  return out;
}

Status EtcdClient::post(const std::string& path, const std::string& body, Deadline deadline,
                        std::string* reply) {
  std::size_t member;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    member = preferred_;
  }
  std::string last_failure = "no member was tried";
  CurlHandle handle = handles().take();
  if (!handle) return Status::io_error("libcurl could not make a handle");
  for (std::size_t tried = 0; milliseconds_until(deadline) > 0; ++tried) {
    // After a round in which no member answered, a short pause, so that a
    // cluster that is electing a leader is not asked in a tight loop.
    if (tried > 0 && tried % endpoints_.size() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, milliseconds_until(deadline))));
      if (milliseconds_until(deadline) <= 0) break;
    }
    const std::string& endpoint = endpoints_[member];
    const int timeout = std::min(attempt_ms_, milliseconds_until(deadline));
    long http_status = 0;
    reply->clear();
    const CURLcode code =
        exchange(handle.get(), "http://" + endpoint + path, body, timeout, &http_status, reply);
    if (code == CURLE_OK && http_status == 200) {
      handles().give_back(std::move(handle));
      std::lock_guard<std::mutex> lock(mutex_);
      preferred_ = member;
      return Status::ok();
    }
    if (code == CURLE_OK && http_status >= 400 && http_status < 500) {
      // The member understood the call and refused it: another would too.
      handles().give_back(std::move(handle));
      return refusal(endpoint, path, *reply);
    }
    last_failure = code != CURLE_OK
                       ? endpoint + ": " + curl_easy_strerror(code)
                       : endpoint + ": HTTP " + std::to_string(http_status) + " " +
                             error_text(*reply);
    member = (member + 1) % endpoints_.size();
  }
  // The handle may hold a connection in an unknown state: it is dropped.
  return Status::unavailable("no etcd member answered in time (last: " + last_failure + ")");
}

Status EtcdClient::range(const std::string& key, const std::string& range_end, Deadline deadline,
                         EtcdRange* out, bool count_only) {
  json request = {{"key", base64_encode(key)}};
  if (!range_end.empty()) request["range_end"] = base64_encode(range_end);
  if (count_only) request["count_only"] = true;
  std::string reply;
  Status status = post("/v3/kv/range", request.dump(), deadline, &reply);
  if (!status.is_ok()) return status;
  const json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return Status::io_error("etcd's range reply is not JSON");
  EtcdRange result;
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
      success.push_back({{"request_delete_range", {{"key", base64_encode(operation.key)}}}});
      continue;
    }
    json put = {{"key", base64_encode(operation.key)}, {"value", base64_encode(operation.value)}};
    if (operation.lease != 0) put["lease"] = std::to_string(operation.lease);
    success.push_back({{"request_put", std::move(put)}});
  }
  json failure = json::array();
  for (const std::string& key : failure_reads) {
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

Status EtcdClient::watch(const std::string& key, const std::string& range_end,
                         int64_t start_revision,
                         const std::function<bool(const EtcdWatchBatch&)>& on_batch,
                         const std::function<bool()>& stop) {
  std::size_t member;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    member = (preferred_ + watch_skip_) % endpoints_.size();
  }
  const std::string endpoint = endpoints_[member];
  json create = {{"key", base64_encode(key)}, {"start_revision", std::to_string(start_revision)}};
  if (!range_end.empty()) create["range_end"] = base64_encode(range_end);
  const std::string body = json{{"create_request", std::move(create)}}.dump();
  CurlHandle handle(curl_easy_init());
  if (!handle) return Status::io_error("libcurl could not make a handle");
  WatchStream stream;
  stream.on_batch = &on_batch;
  stream.stop = &stop;
  std::unique_ptr<curl_slist, CurlListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  const std::string url = "http://" + endpoint + "/v3/watch";
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, watch_gather);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stream);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(attempt_ms_, 1000)));
  // A member that stops answering without closing is noticed by the keep-alive probes.
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 5L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  const CURLcode code = curl_easy_perform(curl);
  if (stream.ended_by_caller) return Status::ok();
  long http_status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_status);
  // A stream that broke before it said anything is asked of the next member.
  if (!stream.received) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++watch_skip_;
  }
  std::string why = !stream.failure.empty()  ? stream.failure
                    : code != CURLE_OK      ? curl_easy_strerror(code)
                                            : "the stream ended (HTTP " +
                                                  std::to_string(http_status) + ")";
  return Status::io_error("the watch at " + endpoint + " broke: " + why);
}

}  // namespace tarn
