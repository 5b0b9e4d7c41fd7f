// tarn::Status: the outcome of a platform call, so that "nothing stored yet"
// (NotFound) is never mistaken for "stored but unreadable" (IoError).
#pragma once

#include <string>
#include <utility>

namespace tarn {

class Status {
 public:
  enum class Code {
    kOk,
    kNotFound,     // nothing is stored, or the thing named does not exist
    kIoError,      // the system or a peer refused or failed the call
    kUnavailable,  // nobody answered in time; the same call may work later
    kUnsupported,  // this build or this store cannot do it
  };

  Status() = default;
  static Status ok() { return Status(); }
  static Status not_found(std::string msg) { return Status(Code::kNotFound, std::move(msg)); }
  static Status io_error(std::string msg) { return Status(Code::kIoError, std::move(msg)); }
  static Status unavailable(std::string msg) { return Status(Code::kUnavailable, std::move(msg)); }
  static Status unsupported(std::string msg) { return Status(Code::kUnsupported, std::move(msg)); }

  bool is_ok() const { return code_ == Code::kOk; }
  bool is_not_found() const { return code_ == Code::kNotFound; }
  bool is_unavailable() const { return code_ == Code::kUnavailable; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(Code code, std::string msg) : code_(code), message_(std::move(msg)) {}

  Code code_ = Code::kOk;
  std::string message_;
};

}  // namespace tarn
