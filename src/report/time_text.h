// time_text: how the report shows a point in time to people.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace tarn {

// `t` (seconds since 1970 UTC) as local time, "MM/dd/yy HH:mm:ss" (for example
// 01/31/23 14:05:09); "Failed" when it cannot be converted, which includes
// every time before 1970.
std::string time_text(Platform& platform, int64_t t);

}  // namespace tarn
