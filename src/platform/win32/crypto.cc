// HMAC and random bytes on Windows, from CNG (bcrypt.dll, part of every
// Windows since Vista), so that tarn.exe needs no DLL of its own for them.
#include "platform/crypto.h"

#include <cstdio>

#include "platform/win32/win32_api.h"
#include "platform/win32/win32_platform.h"

#include <bcrypt.h>

namespace tarn {
namespace {

// NTSTATUS codes with the top bit set are errors. Success and informational codes are
// non-negative, so only a negative status counts as failure.
bool succeeded(NTSTATUS status) { return status >= 0; }

// Formats the status as eight upper-case hex digits, so a status of 0x1F reads "status
// 0x0000001F". The 16-byte buffer holds the eight digits and the terminator.
Status cng_failed(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(status));
  return Status::io_error(std::string(call) + " failed (status 0x" + code + ")");
}

// Owns a CNG algorithm provider. receive() gives the open call the address of the empty slot, and
// the destructor closes the provider only if the open filled it, so every early return in
// hmac_sha256 releases it.
class AlgorithmHandle {
 public:
  AlgorithmHandle() = default;
  ~AlgorithmHandle() {
    if (handle_) ::BCryptCloseAlgorithmProvider(handle_, 0);
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  BCRYPT_ALG_HANDLE* receive() { return &handle_; }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns a CNG hash object in the same way. In hmac_sha256 it is declared after the provider, so C++
// destroys it first and the hash never outlives the provider it came from.
class HashHandle {
 public:
  HashHandle() = default;
  ~HashHandle() {
    if (handle_) ::BCryptDestroyHash(handle_);
  }
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  BCRYPT_HASH_HANDLE* receive() { return &handle_; }
  BCRYPT_HASH_HANDLE get() const { return handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// CNG takes non-const PUCHAR even for input buffers. The cast only fits that signature for key and
// message; only the digest, a non-const local string, is written through it.
PUCHAR bytes_of(const std::string& text) {
  return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data()));
}

}  // namespace

// Opens SHA-256 with the HMAC flag, keys a hash with key, feeds message in one call and finishes
// into a 32-byte buffer. mac is assigned only after every step succeeded, so a failure leaves it
// as it was. Empty key or message passes length 0.
Status hmac_sha256(const std::string& key, const std::string& message, std::string* mac) {
  AlgorithmHandle algorithm;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(algorithm.receive(), BCRYPT_SHA256_ALGORITHM,
                                                  nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!succeeded(status)) return cng_failed("BCryptOpenAlgorithmProvider", status);
  HashHandle hash;
  // A null hash-object buffer lets CNG allocate it (Windows 7 and later).
  status = ::BCryptCreateHash(algorithm.get(), hash.receive(), nullptr, 0, bytes_of(key),
                              static_cast<ULONG>(key.size()), 0);
  if (!succeeded(status)) return cng_failed("BCryptCreateHash", status);
  status = ::BCryptHashData(hash.get(), bytes_of(message), static_cast<ULONG>(message.size()), 0);
  if (!succeeded(status)) return cng_failed("BCryptHashData", status);
  // SHA-256 gives 32 bytes, and BCryptFinishHash needs a buffer of exactly the digest's size.
  std::string digest(32, '\0');
  status = ::BCryptFinishHash(hash.get(), bytes_of(digest), static_cast<ULONG>(digest.size()), 0);
  if (!succeeded(status)) return cng_failed("BCryptFinishHash", status);
  *mac = std::move(digest);
  return Status::ok();
}

// With BCRYPT_USE_SYSTEM_PREFERRED_RNG no algorithm handle is opened, so the handle argument is
// null. bytes is replaced only on success, and a count of 0 asks for zero bytes.
Status random_bytes(std::size_t count, std::string* bytes) {
  std::string out(count, '\0');
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes_of(out), static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!succeeded(status)) return cng_failed("BCryptGenRandom", status);
  *bytes = std::move(out);
  return Status::ok();
}

}  // namespace tarn
