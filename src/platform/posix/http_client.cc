// Map of this file:
//   handles     easy handles kept between requests, so that their
//               connections are used again instead of opened per request
//   prepare     the options every request sets: URL, method, body, headers,
//               certificates, time-outs
//   failure_of  libcurl's result turned into an HttpFailure on the spot
//   exchange    one request, its whole reply gathered
//   stream      one request whose reply's lines are handed over as they come,
//               on a multi handle so that a cancel wakes its wait at once
#include "platform/http_client.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/posix/curl_library.h"

namespace tarn {
namespace {

struct EasyDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(CURLM* handle) const { curl->multi_cleanup(handle); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

struct ListDeleter {
  const CurlLibrary* curl = nullptr;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

int milliseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

bool contains(const char* text, const char* part) { return std::strstr(text, part) != nullptr; }

// X509_V_ERR_CERT_NOT_YET_VALID and X509_V_ERR_CERT_HAS_EXPIRED, the
// verification results libcurl passes on from OpenSSL.
constexpr long kCertificateNotYetValid = 9;
constexpr long kCertificateExpired = 10;

// True when this transfer made a TLS handshake of its own that completed.
bool shook_hands(const CurlLibrary& curl, CURL* handle) {
  curl_off_t microseconds = 0;
  return curl.easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &microseconds) == CURLE_OK &&
         microseconds > 0;
}

// `showed_certificate`: whether this side had a client certificate to show.
HttpFailure failure_of(const CurlLibrary& curl, CURL* handle, CURLcode code, const char* details,
                       bool showed_certificate) {
  switch (code) {
    case CURLE_OK:
      return HttpFailure::kNone;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
      // Under TLS 1.3 a server that requires a client certificate sees that
      // none came only after the handshake, and drops the connection: the
      // request then fails to be sent, or gets nothing, before the server's
      // alert is read. Without a certificate to show, a fresh handshake
      // followed at once by that is taken for the refusal it nearly always is.
      if (!showed_certificate && shook_hands(curl, handle)) {
        return HttpFailure::kClientCertificateRefused;
      }
      return HttpFailure::kConnect;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
      return HttpFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::kTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return HttpFailure::kCancelled;
    case CURLE_PEER_FAILED_VERIFICATION: {
      long result = 0;
      curl.easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &result);
      return result == kCertificateExpired || result == kCertificateNotYetValid
                 ? HttpFailure::kServerCertificateExpired
                 : HttpFailure::kServerCertificateUntrusted;
    }
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
      return HttpFailure::kLocalCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
      // A server that requires a client certificate refuses the handshake
      // with an alert; under TLS 1.3 it arrives with the first read.
      if (contains(details, "alert certificate required") ||
          contains(details, "alert bad certificate") || contains(details, "alert unknown ca") ||
          contains(details, "alert certificate expired") ||
          contains(details, "alert certificate unknown")) {
        return HttpFailure::kClientCertificateRefused;
      }
      return code == CURLE_RECV_ERROR ? HttpFailure::kConnect : HttpFailure::kTls;
    default:
      return HttpFailure::kOther;
  }
}

// What a request that got no reply returns: its failure and libcurl's words.
Status no_reply(const CurlLibrary& curl, const HttpRequest& request, CURLcode code,
                const char* details, HttpFailure failure) {
  std::string text = request.url + ": " + curl.easy_strerror(code);
  if (*details) text += std::string(" (") + details + ")";
  return is_transient(failure) ? Status::unavailable(text) : Status::io_error(text);
}

size_t gather(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The lines of a streamed reply, handed over as they complete.
struct LineStream {
  const CurlLibrary* curl = nullptr;
  CURL* handle = nullptr;
  const std::function<bool(const std::string&)>* on_line = nullptr;
  long status = 0;  // read at the first byte
  std::string pending;
  std::string* other_body = nullptr;  // a reply that is not 2xx
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();

  bool streaming() const { return status >= 200 && status < 300; }

  // False when the handler asked to stop.
  bool hand_over_lines() {
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!(*on_line)(pending.substr(start, end - start))) return false;
    }
    pending.erase(0, start);
    return true;
  }
};

size_t take_lines(char* data, size_t size, size_t count, void* user) {
  LineStream& stream = *static_cast<LineStream*>(user);
  stream.last_byte = std::chrono::steady_clock::now();
  if (stream.status == 0) stream.curl->easy_getinfo(stream.handle, CURLINFO_RESPONSE_CODE, &stream.status);
  if (!stream.streaming()) {
    stream.other_body->append(data, size * count);
    return size * count;
  }
  stream.pending.append(data, size * count);
  return stream.hand_over_lines() ? size * count : 0;  // 0 ends the transfer
}

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient(std::unique_ptr<CurlLibrary> curl, HttpTls tls)
      : curl_(std::move(curl)), tls_(std::move(tls)) {}

  Status exchange(const HttpRequest& request, HttpReply* reply) override;
  Status stream(const HttpRequest& request,
                const std::function<bool(const std::string&)>& on_line, HttpCancel* cancel,
                HttpReply* reply) override;

 private:
  Easy take();
  void give_back(Easy handle);
  // Sets every option of `request` on `handle`; `headers` and `details`
  // must outlive the transfer.
  void prepare(CURL* handle, const HttpRequest& request, const HeaderList& headers,
               char* details) const;
  HeaderList header_list(const HttpRequest& request) const;
  void set_blob(CURL* handle, CURLoption option, const std::string& pem) const;

  // Declared first: the idle handles are cleaned up before the library goes.
  std::unique_ptr<CurlLibrary> curl_;
  const HttpTls tls_;
  std::mutex mutex_;
  std::vector<Easy> idle_;
};

Easy CurlHttpClient::take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      Easy handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return Easy(curl_->easy_init(), EasyDeleter{curl_.get()});
}

void CurlHttpClient::give_back(Easy handle) {
  constexpr std::size_t kMaxIdle = 16;
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

HeaderList CurlHttpClient::header_list(const HttpRequest& request) const {
  // "Expect:" keeps libcurl from waiting for a "100 Continue" before a
  // larger body: a round trip, or a second, per request.
  curl_slist* list = curl_->slist_append(nullptr, "Expect:");
  for (const std::string& header : request.headers) {
    curl_slist* longer = curl_->slist_append(list, header.c_str());
    if (longer) list = longer;
  }
  return HeaderList(list, ListDeleter{curl_.get()});
}

void CurlHttpClient::prepare(CURL* handle, const HttpRequest& request, const HeaderList& headers,
                             char* details) const {
  const CurlLibrary& c = *curl_;
  c.easy_reset(handle);
  c.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  if (request.method == "POST" || !request.body.empty()) {
    c.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    c.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "POST") {
    c.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  c.easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  c.easy_setopt(handle, CURLOPT_ERRORBUFFER, details);
  c.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max(1, std::min(request.connect_ms,
                                                       milliseconds_until(request.deadline)))));
  // Signals would reach the server's other threads; time-outs work without.
  c.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // The members are reached directly, whatever proxy the environment names.
  c.easy_setopt(handle, CURLOPT_PROXY, "");
  set_blob(handle, CURLOPT_CAINFO_BLOB, tls_.ca_pem);
  set_blob(handle, CURLOPT_SSLCERT_BLOB, tls_.cert_pem);
  set_blob(handle, CURLOPT_SSLKEY_BLOB, tls_.key_pem);
}

void CurlHttpClient::set_blob(CURL* handle, CURLoption option, const std::string& pem) const {
  if (pem.empty()) return;
  // libcurl copies the bytes (CURL_BLOB_COPY); the PEM type is its default.
  curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
  curl_->easy_setopt(handle, option, &blob);
}

Status CurlHttpClient::exchange(const HttpRequest& request, HttpReply* reply) {
  *reply = HttpReply();
  const int left = milliseconds_until(request.deadline);
  if (left <= 0) {
    reply->failure = HttpFailure::kTimeout;
    return Status::unavailable(request.url + ": the deadline passed before it was sent");
  }
  Easy handle = take();
  if (!handle) return Status::io_error("libcurl could not make a handle");
  char details[CURL_ERROR_SIZE] = {};
  const HeaderList headers = header_list(request);
  prepare(handle.get(), request, headers, details);
  curl_->easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, gather);
  curl_->easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reply->body);
  curl_->easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
  const CURLcode code = curl_->easy_perform(handle.get());
  if (code == CURLE_OK) {
    long status = 0;
    curl_->easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    reply->status = static_cast<int>(status);
    give_back(std::move(handle));
    return Status::ok();
  }
  // The handle's connection is in an unknown state: it is dropped.
  reply->failure = failure_of(*curl_, handle.get(), code, details, !tls_.cert_pem.empty());
  reply->body.clear();
  return no_reply(*curl_, request, code, details, reply->failure);
}

Status CurlHttpClient::stream(const HttpRequest& request,
                              const std::function<bool(const std::string&)>& on_line,
                              HttpCancel* cancel, HttpReply* reply) {
  *reply = HttpReply();
  Easy handle = take();
  Multi multi(curl_->multi_init(), MultiDeleter{curl_.get()});
  if (!handle || !multi) return Status::io_error("libcurl could not make a handle");
  char details[CURL_ERROR_SIZE] = {};
  const HeaderList headers = header_list(request);
  prepare(handle.get(), request, headers, details);
  LineStream lines;
  lines.curl = curl_.get();
  lines.handle = handle.get();
  lines.on_line = &on_line;
  lines.other_body = &reply->body;
  // A member that stops answering without closing the connection is
  // noticed by the keep-alive probes.
  curl_->easy_setopt(handle.get(), CURLOPT_TCP_KEEPALIVE, 1L);
  curl_->easy_setopt(handle.get(), CURLOPT_TCP_KEEPIDLE, 5L);
  curl_->easy_setopt(handle.get(), CURLOPT_TCP_KEEPINTVL, 2L);
  curl_->easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, take_lines);
  curl_->easy_setopt(handle.get(), CURLOPT_WRITEDATA, &lines);
  if (curl_->multi_add_handle(multi.get(), handle.get()) != CURLM_OK) {
    return Status::io_error("libcurl could not start " + request.url);
  }
  // Cleared before the multi handle goes, and the waker runs under the
  // cancel's lock: a late cancel() never wakes a handle that is gone.
  struct WakerGuard {
    HttpCancel* cancel;
    ~WakerGuard() {
      if (cancel) cancel->set_waker({});
    }
  } waker{cancel};
  const CurlLibrary* curl = curl_.get();
  CURLM* raw_multi = multi.get();
  if (cancel) cancel->set_waker([curl, raw_multi] { curl->multi_wakeup(raw_multi); });

  CURLcode code = CURLE_OK;
  HttpFailure failure = HttpFailure::kNone;
  for (;;) {
    if (cancel && cancel->cancelled()) {
      failure = HttpFailure::kCancelled;
      break;
    }
    int running = 0;
    curl_->multi_perform(multi.get(), &running);
    if (running == 0) {
      int queued = 0;
      const CURLMsg* message = curl_->multi_info_read(multi.get(), &queued);
      code = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_OK;
      failure = failure_of(*curl_, handle.get(), code, details, !tls_.cert_pem.empty());
      break;
    }
    int wait_ms = std::min(1000, milliseconds_until(request.deadline));
    if (request.idle_ms > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - lines.last_byte).count();
      wait_ms = std::min<int>(wait_ms, std::max<int64_t>(0, request.idle_ms - idle));
    }
    if (wait_ms <= 0) {
      failure = HttpFailure::kTimeout;
      code = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    curl_->multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
  }
  curl_->multi_remove_handle(multi.get(), handle.get());
  reply->status = static_cast<int>(lines.status);
  reply->failure = failure;
  if (failure == HttpFailure::kNone) {
    if (lines.streaming() && !lines.pending.empty()) on_line(lines.pending);
    return Status::ok();
  }
  if (failure == HttpFailure::kCancelled) {
    return Status::io_error(request.url + ": the stream was cancelled");
  }
  return no_reply(*curl_, request, code, details, failure);
}

}  // namespace

Status open_http_client(const HttpTls& tls, std::unique_ptr<HttpClient>* client) {
  std::unique_ptr<CurlLibrary> curl;
  const Status loaded = CurlLibrary::load(&curl);
  if (!loaded.is_ok()) return loaded;
  *client = std::make_unique<CurlHttpClient>(std::move(curl), tls);
  return Status::ok();
}

}  // namespace tarn
