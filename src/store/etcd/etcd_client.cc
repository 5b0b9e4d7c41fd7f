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
  const json request = {{"compare", std::move(compare_list)}, {"success", std::move(success)}};
  std::string reply;
  Status status = post("/v3/kv/txn", request.dump(), deadline, &reply);
  if (!status.is_ok()) return status;
  const json parsed = json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return Status::io_error("etcd's txn reply is not JSON");
  *succeeded = parsed.value("succeeded", false);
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
