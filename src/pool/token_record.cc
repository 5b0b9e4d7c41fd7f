#include "pool/token_record.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace tarn {

TokenRecord::TokenRecord(uint8_t token_type, int64_t maintenance_until,
                         const std::string& token_id, uint8_t lease_hours, std::string login,
                         std::string ip, int64_t start_time, int64_t expire_time,
                         std::string computer, std::string app_version)
    : token_type(token_type),
      lease_hours(lease_hours),
      maintenance_day(maintenance_day_of(maintenance_until)),
      login(std::move(login)),
      ip(std::move(ip)),
      start_time(start_time),
      expire_time(expire_time),
      computer(std::move(computer)),
      app_version(std::move(app_version)) {
  set_token_id(token_id);
}

int32_t TokenRecord::maintenance_day_of(int64_t maintenance_until) {
  const double day = std::ceil(static_cast<double>(maintenance_until) / 86400.0);
  // A stored date far beyond any calendar would not fit the day number;
  // converting it unclamped is undefined, so it stops at the limits.
  if (day >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (day <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(day);
}

std::string stored_token_id(const std::string& id) {
  TokenRecord record;
  record.set_token_id(id);
  return record.token_id;
}

void TokenRecord::set_token_id(const std::string& id) {
  // strnlen stops at an embedded NUL, as copying a C string would.
  const std::size_t n = strnlen(id.c_str(), sizeof token_id - 1);
  std::memcpy(token_id, id.data(), n);
  token_id[n] = '\0';
}

}  // namespace tarn
