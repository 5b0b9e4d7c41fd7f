// The secrets kept beside the state: the usage log's key and the admin key,
// each 32 random bytes kept as 64 hex digits, made at the first start that
// serves.
#pragma once

#include <string>

#include "platform/state_store.h"
#include "platform/status.h"

namespace tarn {

constexpr const char kUsageSecretName[] = "usage.secret";
constexpr const char kAdminKeyName[] = "admin.key";

// The stored secret `name` as text, made now when there is none.
tarn::Status obtain_secret(tarn::StateStore& store, const char* name, std::string* text);

}  // namespace tarn
