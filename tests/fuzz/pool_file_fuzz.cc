// Pool files as an operator (or an editor) may write them: parsing never
// raises, a refusal names the file and leaves the pool as it was, and an
// accepted file gives a count of 0 or more, a date that reads back to the
// same day, and texts without line feeds or NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pool/pool_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tarn::PoolFile pool;
  pool.token_count = -1;
  std::string error;
  if (!tarn::parse_pool_file("fuzz.pool", text, &pool, &error)) {
    FUZZ_CHECK(error.compare(0, 9, "fuzz.pool") == 0);
    FUZZ_CHECK(pool.token_count == -1);
    return 0;
  }
  FUZZ_CHECK(pool.token_count >= 0);
  int64_t seconds = 0;
  FUZZ_CHECK(tarn::parse_calendar_date(pool.maintenance_date, &seconds));
  FUZZ_CHECK(seconds == pool.maintenance_until);
  FUZZ_CHECK(seconds % 86400 == 0);
  for (const std::string* value : {&pool.required_app_version, &pool.definition_text}) {
    FUZZ_CHECK(value->find_first_of(std::string("\n\0", 2)) == std::string::npos);
  }
  return 0;
}
