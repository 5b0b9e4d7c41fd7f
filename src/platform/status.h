// tarn::Status: the outcome of a call that can fail, as a code the caller
// acts on and a message a person reads. Callers branch on the code, never on
// the message's text: "nothing stored yet" (NotFound) is never mistaken for
// "stored but unreadable" (IoError), nor "nobody answered" (Unavailable) for
// "somebody refused" (IoError).
//
//   Status status = store.write(value);
//   if (status.is_unavailable()) ... try again later ...
//   if (!status.is_ok()) return status.prefixed("the pool cannot be saved");
#pragma once

#include <string>
#include <utility>

namespace tarn {

class [[nodiscard]] Status {
 public:
  enum class Code {
    kOk,
    kNotFound,         // nothing is stored, or the thing named does not exist
    kIoError,          // the system or a peer refused or failed the call
    kCorruption,       // stored bytes that cannot be what was written
    kUnavailable,      // nobody answered in time; the same call may work later
    kConflict,         // others changed the same thing at every try
    kUnsupported,      // this build or this store cannot do it
    kInvalidArgument,  // the caller's input is not well formed
  };

  Status() = default;
  static Status ok() { return Status(); }
  static Status not_found(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status io_error(std::string msg) { return Status(Code::kIoError, std::move(msg)); }
  static Status corruption(std::string msg) { return Status(Code::kCorruption, std::move(msg)); }
  static Status unavailable(std::string msg) { return Status(Code::kUnavailable, std::move(msg)); }
  static Status conflict(std::string msg) { return Status(Code::kConflict, std::move(msg)); }
  static Status unsupported(std::string msg) { return Status(Code::kUnsupported, std::move(msg)); }
  static Status invalid_argument(std::string msg) {
    return Status(Code::kInvalidArgument, std::move(msg));
  }

  bool is_ok() const { return code_ == Code::kOk; }
  bool is_not_found() const { return code_ == Code::kNotFound; }
  bool is_io_error() const { return code_ == Code::kIoError; }
  bool is_corruption() const { return code_ == Code::kCorruption; }
  bool is_unavailable() const { return code_ == Code::kUnavailable; }
  bool is_conflict() const { return code_ == Code::kConflict; }
  bool is_unsupported() const { return code_ == Code::kUnsupported; }
  bool is_invalid_argument() const { return code_ == Code::kInvalidArgument; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  // The same code, with `context` and ": " before the message, so that a
  // cause keeps its code on the way up ("the port cannot be stored: ...").
  // Ok stays Ok.
  Status prefixed(const std::string& context) const {
    if (is_ok()) return *this;
    return Status(code_, context + ": " + message_);
  }

  // Same code and message.
  bool operator==(const Status& other) const {
    return code_ == other.code_ && message_ == other.message_;
  }
  bool operator!=(const Status& other) const { return !(*this == other); }

 private:
  Status(Code code, std::string msg) : code_(code), message_(std::move(msg)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace tarn
