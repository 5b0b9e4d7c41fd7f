// PoolFile: the pool definition that an operator installs from a small text
// file: capacity, maintenance date, required application version and the
// definition text. Nothing else sets them, so without one the server grants
// nothing. The file is "key = value" lines; blank lines and lines starting
// with "#" are skipped:
//
//   # five tokens until the end of 2030, for any application version
//   tokens = 5
//   maintenance = 2030-12-31
//   version =
//   definition = Demo pool
//
// tokens (required): a count, 0 or more. maintenance (required): a calendar
// date YYYY-MM-DD, meaning 00:00:00 UTC of that day. version: the only
// application version allowed to lease (empty: any). definition: free text.
#pragma once

#include <cstdint>
#include <string>

#include "pool/pool_state.h"

namespace tarn {

struct PoolFile {
  int32_t token_count = 0;
  int64_t maintenance_until = 0;
  std::string maintenance_date;  // as written, YYYY-MM-DD
  std::string required_app_version;
  std::string definition_text;
};

// Parses the text of the pool file `name`. On a fault returns false and sets
// `*error` to a message that names the file and line, for example
// "demo.pool:3: unknown key 'foo'"; `*pool` is then unchanged.
bool parse_pool_file(const std::string& name, const std::string& text, PoolFile* pool,
                     std::string* error);
// Reads the file at `path` and parses it.
bool read_pool_file(const std::string& path, PoolFile* pool, std::string* error);

// Seconds since 1970 of 00:00:00 UTC on a date "YYYY-MM-DD" (years 1970 to
// 9999); false for anything else, including days a month does not have.
bool parse_calendar_date(const std::string& text, int64_t* seconds);

// The terms that installing the file gives a pool.
PoolTerms terms_of(const PoolFile& pool);

}  // namespace tarn
