// The words of the client protocol: methods, request fields and reply texts.
#pragma once

#include "pool/reply_text.h"

namespace protocol {

constexpr const char kAcquireMethod[] = "POST";
constexpr const char kViewMethod[] = "GET";  // the operator's views outside the prefix
constexpr const char kRenewMethod[] = "PUT";
constexpr const char kReleaseMethod[] = "DELETE";

// Administrator requests, outside the token service's prefix.
constexpr const char kAdminReleasePath[] = "/admin/release";
constexpr const char kAdminLeasesPath[] = "/admin/leases";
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

// Log texts; they carry no request data except the path of an unsupported request.
constexpr const char kStatusPageLog[] = "Status page requested.";
constexpr const char kProbeLog[] = "Probe answered.";
constexpr const char kRenewLog[] = "Token renewal requested.";
constexpr const char kAcquireLog[] = "Token requested.";
constexpr const char kReleaseLog[] = "Token release requested.";
constexpr const char kUnsupportedLogFormat[] = "Unsupported token service request: %s";

}  // namespace protocol
