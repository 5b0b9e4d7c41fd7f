// tarn::HttpClient: HTTP requests to other servers (the etcd members), from
// the system's HTTP library: libcurl on POSIX, loaded only when a client is
// opened, so that a server that never opens one never maps it. Every request
// has a deadline; a reply of any HTTP status is a reply, and a request that
// got none says why in `HttpReply::failure`, so that a caller can tell "try
// another member" (kConnect, kTimeout) from "this will never work" (a
// certificate refused).
//
//   std::unique_ptr<HttpClient> client;
//   Status status = open_http_client(HttpTls{}, &client);
//   HttpRequest request{"POST", "http://127.0.0.1:2379/v3/kv/range", "{}"};
//   request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
//   HttpReply reply;
//   status = client->exchange(request, &reply);  // reply.status, reply.body
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/status.h"

namespace tarn {

using Deadline = std::chrono::steady_clock::time_point;

// The certificates of https:// requests, as PEM text (kept in memory, so
// that they may come from the local state wherever it lives). Empty: the
// system's own CAs check the server, and no client certificate is shown.
struct HttpTls {
  std::string ca_pem;    // the CAs that may sign the server's certificate
  std::string cert_pem;  // this side's certificate (and its chain)
  std::string key_pem;   // its private key, unencrypted
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int connect_ms = 1000;  // at most this long to connect (and shake hands)
  int idle_ms = 0;        // streams: end when no byte came for this long (0: never)
};

// Why a request got no reply.
enum class HttpFailure {
  kNone,
  kConnect,                    // refused, unresolved, or closed without a reply
  kTimeout,                    // the deadline (or the stream's idle time) passed
  kCancelled,                  // HttpCancel::cancel, or the line handler said stop
  kServerCertificateUntrusted, // not signed by the CA, or not for this host
  kServerCertificateExpired,   // expired or not yet valid
  kClientCertificateRefused,   // the server wanted one and got none, or refused it
  kLocalCertificate,           // a CA, certificate or key given that cannot be used
  kTls,                        // any other failure of the TLS handshake
  kOther,
};

struct HttpReply {
  int status = 0;  // the HTTP status; 0 when there was no reply
  std::string body;
  HttpFailure failure = HttpFailure::kNone;
};

// A failure the same request may overcome at another server or later.
inline bool is_transient(HttpFailure failure) {
  return failure == HttpFailure::kConnect || failure == HttpFailure::kTimeout;
}

// Ends a stream from another thread: the stream returns (kCancelled) soon
// after cancel(), also while it waits for bytes. One per stream.
class HttpCancel {
 public:
  void cancel() {
    // The waker runs under the lock, so that a stream that clears it at its
    // end is never woken after it has gone.
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    if (wake_) wake_();
  }
  // True once cancelled, or once the function given to stop_when says so.
  bool cancelled() const {
    std::function<bool()> asked;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (cancelled_) return true;
      asked = stop_when_;
    }
    return asked && asked();
  }
  // A stream owner that cannot call cancel() from elsewhere: `asked` is
  // asked about once a second while the stream waits.
  void stop_when(std::function<bool()> asked) {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_when_ = std::move(asked);
  }
  // For the backends: `wake` interrupts the stream's wait; run by cancel()
  // while set (an empty function clears it). It must not block.
  void set_waker(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
  }

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> wake_;
  std::function<bool()> stop_when_;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `request` and gathers the whole reply. Ok when a reply came (of any
  // HTTP status); otherwise `reply->failure` says why, and the Status is
  // Unavailable for a transient failure, IoError for the others.
  virtual Status exchange(const HttpRequest& request, HttpReply* reply) = 0;

  // Sends `request` and hands each line of a 2xx reply's body (without its
  // "\n") to `on_line` as it arrives, until the server ends the reply,
  // `on_line` returns false, `cancel` is cancelled, the deadline passes or
  // no byte came for `request.idle_ms`. A reply of another status is
  // gathered into `reply->body` instead. The Status is as exchange's; a
  // stream the server ended is Ok, every other end has its failure.
  virtual Status stream(const HttpRequest& request,
                        const std::function<bool(const std::string& line)>& on_line,
                        HttpCancel* cancel, HttpReply* reply) = 0;
};

// A client whose https:// requests use `tls`. Unsupported where this build
// has no HTTP library; IoError when the library cannot be loaded.
Status open_http_client(const HttpTls& tls, std::unique_ptr<HttpClient>* client);

}  // namespace tarn
