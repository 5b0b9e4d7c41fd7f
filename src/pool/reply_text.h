// The reply bodies of the token protocol that tell a client what the pool
// did. They are part of the wire: clients compare them byte for byte.
#pragma once

namespace tarn {

constexpr const char kReplyAcknowledgement[] = "OK";
constexpr const char kReplyWrongVersion[] = "WRONG VERSION";
constexpr const char kReplyNoToken[] = "NO TOKEN";

}  // namespace tarn
