/*
 * Converts the admin-only SDDL string into a security descriptor once, in the constructor, and
 * shares it two ways: through attributes() for keys being created and through apply() for keys
 * that already exist. A failed conversion is kept in status_ and handed back by every later
 * apply(). The destructor frees the descriptor with LocalFree.
 */
#include "platform/win32/admin_only_security.h"

#include <sddl.h>

#include "platform/win32/win32_platform.h"

namespace tarn {
namespace {

// P: protected (nothing inherited); each ACE: allowed, inherited by subkeys,
// full key access (KA), for LocalSystem (SY) and Administrators (BA).
constexpr char kAdminOnly[] = "D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

}  // namespace

AdminOnlySecurity::AdminOnlySecurity() {
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kAdminOnly, SDDL_REVISION_1,
                                                               &descriptor_, nullptr)) {
    // Null here keeps the destructor from freeing a descriptor that was never allocated.
    descriptor_ = nullptr;
    status_ = Status::io_error(win32_call_failed("ConvertStringSecurityDescriptorToSecurityDescriptorA",
                                                 ::GetLastError()));
  }
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

AdminOnlySecurity::~AdminOnlySecurity() {
  if (descriptor_) ::LocalFree(descriptor_);
}

Status AdminOnlySecurity::apply(HKEY key) const {
  // The stored conversion failure is returned so RegSetKeySecurity is never called without a
  // descriptor.
  if (!status_.is_ok()) return status_;
  const LONG result = ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor_);
  if (result != ERROR_SUCCESS) {
    return Status::io_error(win32_call_failed("RegSetKeySecurity", static_cast<uint32_t>(result)));
  }
  return Status::ok();
}

}  // namespace tarn
