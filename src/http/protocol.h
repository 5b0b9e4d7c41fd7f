// The words of the client protocol: request fields and reply texts (the
// paths and methods are in the route table, route.h).
#pragma once

#include "pool/reply_text.h"

namespace tarn::protocol {

// The administrator's release form.
constexpr const char kAdminActorField[] = "as";
constexpr const char kDefaultAdminName[] = "admin";

constexpr const char kTokenIdField[] = "token";
constexpr const char kLoginField[] = "login";
constexpr const char kComputerField[] = "computer";  // carries the token id in version 1
constexpr const char kAppVersionField[] = "version";

constexpr const char* kAcknowledgement = tarn::kReplyAcknowledgement;
constexpr const char* kWrongVersion = tarn::kReplyWrongVersion;
constexpr const char* kNoToken = tarn::kReplyNoToken;

// Every reply of the token protocol has this content type, exactly.
constexpr const char kProtocolContentType[] = "text/html";

}  // namespace tarn::protocol
