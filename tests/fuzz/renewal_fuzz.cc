// Renewal texts as a client may send them: decoding never reads outside the
// text, a text has one coded form only, and the fields of a decoded text
// survive being coded and decoded again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "pool/message_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string coded(reinterpret_cast<const char*>(data), size);

  std::string bytes;
  if (tarn::base64url_decode(coded, &bytes)) {
    FUZZ_CHECK(tarn::base64url_encode(bytes) == coded);
  }

  std::vector<std::string> fields;
  if (!tarn::decode_message(coded, &fields)) {
    FUZZ_CHECK(fields.empty());
    return 0;
  }
  std::vector<std::string> again;
  FUZZ_CHECK(tarn::decode_message(tarn::encode_message(fields), &again));
  FUZZ_CHECK(again == fields);

  // Any bytes, coded as fields, come back unchanged.
  const std::vector<std::string> raw{bytes, coded};
  std::vector<std::string> raw_again;
  FUZZ_CHECK(tarn::decode_message(tarn::encode_message(raw), &raw_again));
  FUZZ_CHECK(raw_again == raw);
  return 0;
}
