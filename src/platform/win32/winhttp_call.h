// WinHttpCall: one request on an asynchronous WinHTTP session, driven step
// by step (send, the reply's headers, each piece of its body). Every step is
// started and then waited for with a time limit and an optional cancel, so
// that a deadline, an idle stream or HttpCancel::cancel ends it at any step;
// the handles are closed when the call goes.
//
//   WinHttpCall call(session, cancel_event, cancel, trust);
//   if (!call.open(request, WinHttpCall::Reply::kWhole, &error)) ...;
//   WinHttpStep step = call.send(request, until);
//   ...  call.receive_headers(until), call.status_code(), call.read(until, &bytes)
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/win32/server_trust.h"
#include "platform/win32/win32_api.h"
#include <winhttp.h>

namespace tarn {

// How a step ended. kFailed carries WinHTTP's error (and, for a refused
// server certificate, its WINHTTP_CALLBACK_STATUS_FLAG_* bits).
struct WinHttpStep {
  enum Outcome { kDone, kTimeout, kCancelled, kFailed } outcome = kDone;
  DWORD error = 0;
  DWORD secure_flags = 0;
  bool done() const { return outcome == kDone; }
};

// What the callback and the caller share. It outlives the call: WinHTTP may
// still write into it (the read buffer, the body being sent) until it says
// the request handle is closing, and only then drops its reference.
struct WinHttpCallState;

class WinHttpCall {
 public:
  // `cancel_event` (may be null): a manual-reset event that ends any wait.
  // `trust`: the check of an https server's certificate, run before the
  // body is sent.
  WinHttpCall(HINTERNET session, HANDLE cancel_event, HttpCancel* cancel,
              const ServerTrust* trust);
  ~WinHttpCall();
  WinHttpCall(const WinHttpCall&) = delete;
  WinHttpCall& operator=(const WinHttpCall&) = delete;

  // How the reply will be read: whole, or as a stream that may go on for
  // long with pauses.
  enum class Reply { kWhole, kStream };

  // Connects (lazily: the socket opens at send) and opens the request with
  // its time-outs. False with `error` when the URL cannot be used.
  bool open(const HttpRequest& request, Reply reply, std::string* error);

  // Sends the request line, headers and body; `until` bounds the wait.
  // With a trust, the body goes only once the server's certificate passed
  // its check (a refused one ends the step as WinHTTP's own refusal would).
  WinHttpStep send(const HttpRequest& request, Deadline until);
  // Waits for the reply's status line and headers.
  WinHttpStep receive_headers(Deadline until);
  // The reply's HTTP status, once its headers came; 0 when unreadable.
  int status_code() const;
  // The next piece of the body, appended to `bytes`; an empty piece with
  // kDone means the reply has ended.
  WinHttpStep read(Deadline until, std::string* bytes);

 private:
  WinHttpStep wait(Deadline until);
  WinHttpStep start_failed() const;
  // The server's certificate checked against trust_; then the body written.
  WinHttpStep check_then_write(Deadline until);

  HINTERNET session_;
  HANDLE cancel_event_;
  HttpCancel* cancel_;
  const ServerTrust* trust_;
  std::string host_;  // of an https request checked against trust_
  HINTERNET connection_ = nullptr;
  HINTERNET request_ = nullptr;
  DWORD_PTR context_ = 0;  // what the callback is given: a reference to state_
  std::shared_ptr<WinHttpCallState> state_;
};

// A short English text for a WinHTTP error code.
std::string winhttp_error_text(DWORD error);

}  // namespace tarn
