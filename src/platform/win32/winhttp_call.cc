// Map of this file:
//   WinHttpCallState  what the status callback and the caller share
//   on_status         the status callback: each completion sets the state
//   open              URL cracked, connection and request handles, time-outs
//   send/receive/read one step each: started, then waited for
#include "platform/win32/winhttp_call.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/win32_platform.h"

namespace tarn {

struct WinHttpCallState {
  WinHttpCallState() : done_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~WinHttpCallState() {
    if (done_event) ::CloseHandle(done_event);
  }
  WinHttpCallState(const WinHttpCallState&) = delete;
  WinHttpCallState& operator=(const WinHttpCallState&) = delete;

  // Before a step starts: nothing has completed yet.
  void arm() {
    std::lock_guard<std::mutex> lock(mutex);
    done = false;
    error = 0;
    value = 0;
    ::ResetEvent(done_event);
  }
  void complete(DWORD step_error, DWORD step_value) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    error = step_error;
    value = step_value;
    ::SetEvent(done_event);
  }

  const HANDLE done_event;
  std::mutex mutex;
  bool done = false;
  DWORD error = 0;         // of a failed step
  DWORD value = 0;         // bytes available, or bytes read
  DWORD secure_flags = 0;  // why the server's certificate was refused
  // Kept here, not by the caller: WinHTTP uses them until the step ends,
  // which may be after a cancelled caller has returned.
  std::wstring headers;
  std::string body;
  std::vector<char> buffer;
};

namespace {

using StateHolder = std::shared_ptr<WinHttpCallState>;

constexpr DWORD kPieceBytes = 64 * 1024;

int milliseconds_until(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 24 * 3600 * 1000));
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                          length);
  }
  return wide;
}

// Runs on WinHTTP's threads. The context is a heap-held reference to the
// state, dropped when the request handle closes: after that no callback
// for this request comes.
void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* holder = reinterpret_cast<StateHolder*>(context);
  if (!holder) return;
  WinHttpCallState& state = **holder;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state.complete(0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      state.complete(0, info ? *static_cast<DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      state.complete(0, length);
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE: {
      std::lock_guard<std::mutex> lock(state.mutex);
      state.secure_flags = info ? *static_cast<DWORD*>(info) : 0;
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
      const DWORD error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
      state.complete(error, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete holder;
      break;
    default:
      break;
  }
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                 WINHTTP_CALLBACK_FLAG_HANDLES;

}  // namespace

WinHttpCall::WinHttpCall(HINTERNET session, HANDLE cancel_event, HttpCancel* cancel,
                         const ServerTrust* trust)
    : session_(session),
      cancel_event_(cancel_event),
      cancel_(cancel),
      trust_(trust),
      state_(std::make_shared<WinHttpCallState>()) {}

WinHttpCall::~WinHttpCall() {
  // Closing the request ends a step still under way; its callback's
  // reference to the state goes with the handle.
  if (request_) ::WinHttpCloseHandle(request_);
  if (connection_) ::WinHttpCloseHandle(connection_);
}

bool WinHttpCall::open(const HttpRequest& request, Reply reply, std::string* error) {
  if (!state_->done_event) {
    *error = win32_call_failed("CreateEvent", ::GetLastError());
    return false;
  }
  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
      parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    *error = "not an http:// or https:// URL";
    return false;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  connection_ = ::WinHttpConnect(session_, host.c_str(), parts.nPort, 0);
  if (!connection_) {
    *error = winhttp_error_text(::GetLastError());
    return false;
  }
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  // A stream is asked as HTTP/1.0, so that the server sends its body plain,
  // ended by closing the connection, rather than in chunks: some WinHTTPs
  // (Wine's) hand over the end of a chunk only once the next chunk's head
  // has come, which would hold each message of a stream back until the next.
  const wchar_t* version = reply == Reply::kStream ? L"HTTP/1.0" : nullptr;
  request_ = ::WinHttpOpenRequest(connection_, widen(request.method).c_str(), path.c_str(),
                                  version, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request_) {
    *error = winhttp_error_text(::GetLastError());
    return false;
  }
  if (flags == WINHTTP_FLAG_SECURE && trust_) {
    // The chain's CA and the host are checked by TARN (check_then_write),
    // the same way on every Windows, so WinHTTP lets an unknown CA and a
    // host it cannot match through; every other check of its own stays
    // (dates, signatures, usage).
    DWORD security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (!::WinHttpSetOption(request_, WINHTTP_OPTION_SECURITY_FLAGS, &security,
                            sizeof security)) {
      *error = winhttp_error_text(::GetLastError());
      return false;
    }
    host_.assign(host.begin(), host.end());
  } else {
    trust_ = nullptr;
  }
  // WinHTTP's own limits back the waits of each step: a connection within
  // connect_ms, the rest within the deadline.
  const int left = std::max(1, milliseconds_until(request.deadline));
  const int connect = std::max(1, std::min(request.connect_ms, left));
  ::WinHttpSetTimeouts(request_, connect, connect, left, left);
  // The wait for the reply's headers has a limit of its own (90 s by
  // default), which WinHttpSetTimeouts leaves alone.
  DWORD headers_ms = static_cast<DWORD>(left);
  ::WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headers_ms,
                     sizeof headers_ms);
  if (::WinHttpSetStatusCallback(request_, on_status, kNotifications, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    *error = winhttp_error_text(::GetLastError());
    return false;
  }
  auto* holder = new StateHolder(state_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(holder);
  if (!::WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    *error = winhttp_error_text(::GetLastError());
    delete holder;
    return false;
  }
  context_ = context;
  return true;
}

WinHttpStep WinHttpCall::send(const HttpRequest& request, Deadline until) {
  for (const std::string& header : request.headers) {
    state_->headers += widen(header) + L"\r\n";
  }
  state_->body = request.body;
  const DWORD size = static_cast<DWORD>(state_->body.size());
  // Checked first, the headers alone go with the handshake: the body may
  // hold a password.
  const DWORD sent_now = trust_ ? 0 : size;
  state_->arm();
  const BOOL started = ::WinHttpSendRequest(
      request_, state_->headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : state_->headers.c_str(),
      state_->headers.empty() ? 0 : static_cast<DWORD>(-1L),
      sent_now ? &state_->body[0] : WINHTTP_NO_REQUEST_DATA, sent_now, size, context_);
  if (!started) return start_failed();
  const WinHttpStep step = wait(until);
  return step.done() && trust_ ? check_then_write(until) : step;
}

WinHttpStep WinHttpCall::check_then_write(Deadline until) {
  PCCERT_CONTEXT certificate = nullptr;
  DWORD length = sizeof certificate;
  if (!::WinHttpQueryOption(request_, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate,
                            &length) ||
      !certificate) {
    return WinHttpStep{WinHttpStep::kFailed, ERROR_WINHTTP_SECURE_INVALID_CERT};
  }
  const HttpFailure verdict = trust_->check(certificate, host_);
  ::CertFreeCertificateContext(certificate);
  if (verdict == HttpFailure::kServerCertificateExpired) {
    return WinHttpStep{WinHttpStep::kFailed, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID};
  }
  if (verdict != HttpFailure::kNone) {
    return WinHttpStep{WinHttpStep::kFailed, ERROR_WINHTTP_SECURE_INVALID_CA};
  }
  if (state_->body.empty()) return WinHttpStep{};
  state_->arm();
  if (!::WinHttpWriteData(request_, &state_->body[0], static_cast<DWORD>(state_->body.size()),
                          nullptr)) {
    return start_failed();
  }
  return wait(until);
}

WinHttpStep WinHttpCall::receive_headers(Deadline until) {
  state_->arm();
  return ::WinHttpReceiveResponse(request_, nullptr) ? wait(until) : start_failed();
}

int WinHttpCall::status_code() const {
  DWORD code = 0;
  DWORD size = sizeof code;
  if (!::WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(code);
}

WinHttpStep WinHttpCall::read(Deadline until, std::string* bytes) {
  // In asynchronous mode the counts come with the callbacks; the out
  // parameters must be null.
  state_->arm();
  if (!::WinHttpQueryDataAvailable(request_, nullptr)) return start_failed();
  WinHttpStep step = wait(until);
  if (!step.done()) return step;
  const DWORD available = state_->value;
  if (available == 0) return step;  // the reply has ended
  const DWORD size = std::min(available, kPieceBytes);
  state_->buffer.resize(size);
  state_->arm();
  if (!::WinHttpReadData(request_, state_->buffer.data(), size, nullptr)) return start_failed();
  step = wait(until);
  if (step.done()) bytes->append(state_->buffer.data(), std::min<DWORD>(state_->value, size));
  return step;
}

WinHttpStep WinHttpCall::wait(Deadline until) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->done) {
        WinHttpStep step;
        if (state_->error) {
          step.outcome = WinHttpStep::kFailed;
          step.error = state_->error;
          step.secure_flags = state_->secure_flags;
        }
        return step;
      }
    }
    if (cancel_ && cancel_->cancelled()) return WinHttpStep{WinHttpStep::kCancelled};
    // At least once a second, so that HttpCancel::stop_when is asked.
    const int wait_ms = std::min(1000, milliseconds_until(until));
    if (wait_ms <= 0) return WinHttpStep{WinHttpStep::kTimeout};
    const HANDLE events[2] = {state_->done_event, cancel_event_};
    ::WaitForMultipleObjects(cancel_event_ ? 2 : 1, events, FALSE, static_cast<DWORD>(wait_ms));
  }
}

WinHttpStep WinHttpCall::start_failed() const {
  WinHttpStep step;
  step.outcome = WinHttpStep::kFailed;
  step.error = ::GetLastError();
  if (step.error == 0) step.error = ERROR_WINHTTP_INTERNAL_ERROR;
  return step;
}

std::string winhttp_error_text(DWORD error) {
  struct Known {
    DWORD code;
    const char* text;
  };
  static const Known kKnown[] = {
      {ERROR_WINHTTP_TIMEOUT, "timed out"},
      {ERROR_WINHTTP_NAME_NOT_RESOLVED, "the host name cannot be resolved"},
      {ERROR_WINHTTP_CANNOT_CONNECT, "the connection was refused or cannot be made"},
      {ERROR_WINHTTP_CONNECTION_ERROR, "the connection was reset or closed"},
      {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "the server closed the connection without a reply"},
      {ERROR_WINHTTP_OPERATION_CANCELLED, "cancelled"},
      {ERROR_WINHTTP_SECURE_FAILURE, "the server's certificate was refused"},
      {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, "the server's certificate has expired"},
      {ERROR_WINHTTP_SECURE_INVALID_CA, "the server's certificate is signed by an unknown CA"},
      {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, "the server's certificate is for another host"},
      {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, "the server wants a client certificate"},
      {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, "the TLS handshake failed"},
      {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "not an http:// or https:// URL"},
      {ERROR_WINHTTP_INVALID_URL, "the URL is not valid"},
  };
  for (const Known& known : kKnown) {
    if (known.code == error) {
      return std::string(known.text) + " (WinHTTP error " + std::to_string(error) + ")";
    }
  }
  return "WinHTTP error " + std::to_string(error);
}

}  // namespace tarn
