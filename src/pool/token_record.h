// TokenRecord: one client's hold on one token; stays in the pool until it
// expires or the same token id is granted anew.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// The token id as a lease keeps it: at most its first 8 bytes, up to a NUL.
// "ACCOUNTING-PC1" is the lease "ACCOUNTI".
std::string stored_token_id(const std::string& id);

struct TokenRecord {
  TokenRecord() = default;
  TokenRecord(uint8_t token_type, int64_t maintenance_until, const std::string& token_id,
              uint8_t lease_hours, std::string login, std::string ip, int64_t start_time,
              int64_t expire_time, std::string computer, std::string app_version);

  // The pool's maintenance date as a day number: seconds / 86400, rounded up.
  static int32_t maintenance_day_of(int64_t maintenance_until);
  // Stores at most 8 bytes of `id` (stopping at a NUL) and terminates them.
  void set_token_id(const std::string& id);

  uint8_t token_type = 0;
  uint8_t lease_hours = 0;
  int32_t maintenance_day = 0;
  char token_id[9] = {};
  std::string login;
  std::string ip;
  int64_t start_time = 0;
  int64_t expire_time = 0;
  std::string computer;
  std::string app_version;
};

}  // namespace tarn
