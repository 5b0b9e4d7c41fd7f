// Map of this file:
//   failure_of  a step's end turned into an HttpFailure on the spot
//   exchange    one request, its whole reply gathered
//   stream      one request whose reply's lines are handed over as they come
//   open        one asynchronous WinHTTP session per client: winhttp.dll is
//               part of every Windows, so nothing is shipped beside tarn.exe
#include "platform/http_client.h"

#include <algorithm>
#include <utility>

#include "platform/win32/win32_platform.h"
#include "platform/win32/winhttp_call.h"

namespace tarn {
namespace {

// The outcome decides first, and only a kFailed step is classified by its WinHTTP error. For
// example, a failed step with ERROR_WINHTTP_SECURE_FAILURE becomes kServerCertificateExpired when
// secure_flags carries the cert-date flag, and kServerCertificateUntrusted when it does not.
HttpFailure failure_of(const WinHttpStep& step) {
  switch (step.outcome) {
    case WinHttpStep::kDone:
      return HttpFailure::kNone;
    case WinHttpStep::kTimeout:
      return HttpFailure::kTimeout;
    case WinHttpStep::kCancelled:
      return HttpFailure::kCancelled;
    case WinHttpStep::kFailed:
      break;
  }
  switch (step.error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:  // closed without a reply
      return HttpFailure::kConnect;
    case ERROR_WINHTTP_TIMEOUT:
      return HttpFailure::kTimeout;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return HttpFailure::kCancelled;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return HttpFailure::kServerCertificateExpired;
    case ERROR_WINHTTP_SECURE_FAILURE:
      return step.secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID
                 ? HttpFailure::kServerCertificateExpired
                 : HttpFailure::kServerCertificateUntrusted;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return HttpFailure::kServerCertificateUntrusted;
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return HttpFailure::kClientCertificateRefused;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return HttpFailure::kTls;
    // Every error not listed here becomes kOther.
    default:
      return HttpFailure::kOther;
  }
}

// What a request that got no reply returns: its failure and WinHTTP's words.
Status no_reply(const HttpRequest& request, const WinHttpStep& step, HttpFailure failure) {
  // The text always starts with the URL. A cancel returns io_error at once, without WinHTTP's
  // words. Other outcomes become unavailable when is_transient holds for the failure, so the
  // caller can tell a retryable failure from a lasting one.
  std::string text = request.url + ": ";
  switch (step.outcome) {
    case WinHttpStep::kTimeout:
      text += "timed out (the deadline or the idle time passed)";
      break;
    case WinHttpStep::kCancelled:
      return Status::io_error(request.url + ": the stream was cancelled");
    default:
      text += winhttp_error_text(step.error);
  }
  return is_transient(failure) ? Status::unavailable(text) : Status::io_error(text);
}

// The send step covers the connection (and the TLS handshake): it gets
// connect_ms, as the POSIX backend's connect time-out.
Deadline send_limit(const HttpRequest& request) {
  // With connect_ms 5000 and a deadline 30 s away, the send step gets now+5 s. With the deadline 2
  // s away, it gets the deadline.
  return std::min(request.deadline,
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(request.connect_ms));
}

// A manual-reset event that closes itself; set by HttpCancel::cancel.
class CancelEvent {
 public:
  // Manual reset and initially unset: once cancel sets it, it stays set for every later wait. A
  // failed creation leaves a null handle, which stream checks.
  CancelEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~CancelEvent() {
    if (handle_) ::CloseHandle(handle_);
  }
  CancelEvent(const CancelEvent&) = delete;
  CancelEvent& operator=(const CancelEvent&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Hands lines over as they complete; a reply that is not 2xx is gathered.
struct LineStream {
  // Both pointers are set by stream before the first take. other_body points into the caller's
  // reply->body.
  const std::function<bool(const std::string&)>* on_line = nullptr;
  int status = 0;
  std::string pending;
  std::string* other_body = nullptr;

  // status stays 0 until the headers are read, so nothing streams before then.
  bool streaming() const { return status >= 200 && status < 300; }

  // False when the handler asked to stop.
  bool take(const std::string& bytes) {
    // A non-2xx body is gathered whole, so an error reply reaches the caller in reply->body.
    if (!streaming()) {
      other_body->append(bytes);
      return true;
    }
    pending.append(bytes);
    std::size_t start = 0;
    // Only complete lines are handed over, without their '\n'. For example, "ab\ncd" delivers "ab"
    // and keeps "cd"; a following "e\n" then delivers "cde".
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!(*on_line)(pending.substr(start, end - start))) return false;
    }
    pending.erase(0, start);
    return true;
  }
};

// Holds one session for its lifetime and closes it in the destructor. Each request builds its own
// WinHttpCall on that session.
class WinHttpClient : public HttpClient {
 public:
  WinHttpClient(HINTERNET session, std::unique_ptr<ServerTrust> trust)
      : session_(session), trust_(std::move(trust)) {}
  ~WinHttpClient() override { ::WinHttpCloseHandle(session_); }
  WinHttpClient(const WinHttpClient&) = delete;
  WinHttpClient& operator=(const WinHttpClient&) = delete;

  Status exchange(const HttpRequest& request, HttpReply* reply) override;
  Status stream(const HttpRequest& request,
                const std::function<bool(const std::string&)>& on_line, HttpCancel* cancel,
                HttpReply* reply) override;

 private:
  const HINTERNET session_;
  const std::unique_ptr<ServerTrust> trust_;
};

Status WinHttpClient::exchange(const HttpRequest& request, HttpReply* reply) {
  *reply = HttpReply();
  // A deadline already past fails as kTimeout before anything is opened.
  if (request.deadline <= std::chrono::steady_clock::now()) {
    reply->failure = HttpFailure::kTimeout;
    return Status::unavailable(request.url + ": the deadline passed before it was sent");
  }
  // No event and no cancel are given, so exchange can only time out, never be cancelled.
  WinHttpCall call(session_, nullptr, nullptr, trust_.get());
  std::string error;
  if (!call.open(request, WinHttpCall::Reply::kWhole, &error)) {
    reply->failure = HttpFailure::kOther;
    return Status::io_error(request.url + ": " + error);
  }
  // Only the send step is capped by connect_ms; the headers and the body get the whole deadline.
  WinHttpStep step = call.send(request, send_limit(request));
  if (step.done()) step = call.receive_headers(request.deadline);
  if (step.done()) {
    std::string body;
    // Reads until a read adds nothing. before starts at SIZE_MAX so the first read always runs;
    // sizes 0→4096→5000→5000 stop after the third read.
    for (std::size_t before = SIZE_MAX; step.done() && body.size() != before;) {
      before = body.size();
      step = call.read(request.deadline, &body);
    }
    if (step.done()) {
      reply->status = call.status_code();
      reply->body = std::move(body);
      return Status::ok();
    }
  }
  // A failure at any step, whether send, headers or a read, discards the partial body.
  reply->failure = failure_of(step);
  return no_reply(request, step, reply->failure);
}

Status WinHttpClient::stream(const HttpRequest& request,
                             const std::function<bool(const std::string&)>& on_line,
                             HttpCancel* cancel, HttpReply* reply) {
  *reply = HttpReply();
  // The event is made even without a cancel, because WinHttpCall takes it in either case.
  CancelEvent cancel_event;
  if (!cancel_event.get()) {
    return Status::io_error(win32_call_failed("CreateEvent", ::GetLastError()));
  }
  // Cleared before the event goes, and the waker runs under the cancel's
  // lock: a late cancel() never sets an event that is gone.
  struct WakerGuard {
    HttpCancel* cancel;
    ~WakerGuard() {
      if (cancel) cancel->set_waker({});
    }
  } waker{cancel};
  const HANDLE event = cancel_event.get();
  // The waker captures the handle by value; WakerGuard clears it before cancel_event is destroyed.
  if (cancel) cancel->set_waker([event] { ::SetEvent(event); });

  WinHttpCall call(session_, event, cancel, trust_.get());
  std::string error;
  if (!call.open(request, WinHttpCall::Reply::kStream, &error)) {
    reply->failure = HttpFailure::kOther;
    return Status::io_error(request.url + ": " + error);
  }
  // The idle clock starts before the send, so a slow connection also counts against idle_ms.
  auto last_byte = std::chrono::steady_clock::now();
  // Recomputed at every step. With idle_ms <= 0 it is just the deadline. Otherwise it is the
  // earlier of the deadline and last_byte+idle_ms, so each piece that arrives pushes the idle
  // limit forward.
  const auto limit = [&] {
    if (request.idle_ms <= 0) return request.deadline;
    return std::min(request.deadline, last_byte + std::chrono::milliseconds(request.idle_ms));
  };
  LineStream lines;
  lines.on_line = &on_line;
  lines.other_body = &reply->body;
  WinHttpStep step = call.send(request, std::min(send_limit(request), limit()));
  if (step.done()) step = call.receive_headers(limit());
  // The status is read right after the headers, so that take knows whether to split lines or
  // gather the body.
  if (step.done()) lines.status = call.status_code();
  bool ended = false;
  while (step.done() && !ended) {
    std::string piece;
    step = call.read(limit(), &piece);
    if (!step.done()) break;
    // An empty piece marks the end of the reply; passing it to take changes nothing.
    ended = piece.empty();
    last_byte = std::chrono::steady_clock::now();
    // A handler that returns false ends the loop as a cancel. The remaining pending text is then
    // never delivered, and the cancelled io_error is returned.
    if (!lines.take(piece)) step = WinHttpStep{WinHttpStep::kCancelled};
  }
  reply->status = lines.status;
  reply->failure = failure_of(step);
  if (reply->failure == HttpFailure::kNone) {
    // A last line without a trailing newline is delivered only after a clean end of a 2xx reply.
    if (lines.streaming() && !lines.pending.empty()) on_line(lines.pending);
    return Status::ok();
  }
  // reply->status survives a failure, so a 200 whose read timed out reports 200 with kTimeout.
  return no_reply(request, step, reply->failure);
}

}  // namespace

Status open_http_client(const HttpTls& tls, std::unique_ptr<HttpClient>* client) {
  // A client certificate or key is refused before any trust or session is set up.
  if (!tls.cert_pem.empty() || !tls.key_pem.empty()) {
    return Status::unsupported(
        "this build of TARN cannot yet show a client certificate to etcd (--etcd-cert, "
        "--etcd-key); give the members' CA with --etcd-ca and an etcd user instead");
  }
  // Starts from the system's trust. A given CA PEM replaces it through from_pem, and an unusable
  // one fails with the prefixed message.
  std::unique_ptr<ServerTrust> trust = ServerTrust::system();
  if (!tls.ca_pem.empty()) {
    const Status read = ServerTrust::from_pem(tls.ca_pem, &trust);
    if (!read.is_ok()) return read.prefixed("the CA given for etcd (--etcd-ca) cannot be used");
  }
  // No proxy: the members are reached directly, whatever the system names.
  HINTERNET session = ::WinHttpOpen(L"TARN", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  // The session is opened asynchronous (WINHTTP_FLAG_ASYNC). On failure the error comes from
  // GetLastError and client is left unset.
  if (!session) return Status::io_error(win32_call_failed("WinHttpOpen", ::GetLastError()));
  *client = std::make_unique<WinHttpClient>(session, std::move(trust));
  return Status::ok();
}

}  // namespace tarn
