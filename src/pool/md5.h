// MD5 (RFC 1321): the digest that frames the stored state, so that a damaged
// or foreign value is recognised and never loaded. Written here so that the
// stored value depends on no crypto library.
//
//   tarn::md5_hex("abc") == "900150983cd24fb0d6963f7d28e17f72"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarn {

// Incremental MD5: feed bytes with update, then take the digest once.
class Md5 {
 public:
  Md5();
  void update(const void* data, std::size_t size);
  void update(const std::string& text) { update(text.data(), text.size()); }
  // The 16-byte digest; the object is spent afterwards.
  std::string finish();

 private:
  void transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t length_bytes_ = 0;
  uint8_t buffer_[64];
  std::size_t buffered_ = 0;
};

// The digest of `data` as 32 lower-case hexadecimal digits.
std::string md5_hex(const std::string& data);
// A digest (or any bytes) as lower-case hexadecimal digits.
std::string to_hex(const std::string& bytes);

}  // namespace tarn
