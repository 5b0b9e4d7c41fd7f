#include "platform/posix/posix_platform.h"

namespace tarn {

// The file-backed state store is not written yet: this store holds nothing.
Status PosixPlatform::read_state(const std::string&, std::string*) {
  return Status::not_found("no state store yet");
}
Status PosixPlatform::write_state(const std::string&, const std::string&) {
  return Status::unsupported("no state store yet");
}
Status PosixPlatform::delete_state(const std::string&) {
  return Status::not_found("no state store yet");
}

}  // namespace tarn
