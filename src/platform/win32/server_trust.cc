/*
 * Decides whether an https server's certificate is trusted for a host, either against CAs read
 * from PEM text or against the roots Windows trusts. from_pem decodes each PEM block to DER and
 * loads the blocks into an in-memory store that the ServerTrust owns, while system() keeps no
 * store. check builds a chain from the certificates the server sent plus that store, drops the
 * error bits it accepts, requires a chain built with given CAs to end at one of them, and then
 * runs the SSL policy for the host and the dates. Store and Chain free their handles on every
 * early return.
 */
#include "platform/win32/server_trust.h"

#include <cstring>
#include <vector>

#include "platform/win32/win32_platform.h"

#include <winhttp.h>  // SECURITY_FLAG_IGNORE_UNKNOWN_CA

namespace tarn {
namespace {

// The same encoding is used for decoding alternative names and for adding and finding certificates
// in stores.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

// Chain errors that say only that revocation could not be asked (etcd's
// certificates name no revocation service), and with CAs given, that the
// chain ends at a CA the system does not know: the CAs given decide then.
constexpr DWORD kRevocationUnknown =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
// These two bits are accepted only when CAs were given; check then separately requires the chain's
// end to be one of them.
constexpr DWORD kUnknownCa = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN;

class Store {
 public:
  explicit Store(HCERTSTORE store) : store_(store) {}
  ~Store() {
    if (store_) ::CertCloseStore(store_, 0);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  HCERTSTORE get() const { return store_; }
  // Hands ownership to the caller, so this Store's destructor no longer closes the handle.
  HCERTSTORE release() {
    HCERTSTORE store = store_;
    store_ = nullptr;
    return store;
  }

 private:
  HCERTSTORE store_;
};

class Chain {
 public:
  Chain() = default;
  ~Chain() {
    if (chain_) ::CertFreeCertificateChain(chain_);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  // Where CertGetCertificateChain writes the chain, which the destructor frees on every return
  // path of check.
  PCCERT_CHAIN_CONTEXT* receive() { return &chain_; }
  PCCERT_CHAIN_CONTEXT get() const { return chain_; }

 private:
  PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

// The DER bytes of each certificate block of `pem`.
Status decode_pem(const std::string& pem, std::vector<std::string>* certificates) {
  // `at` moves past each end line, so blocks are read in order and any text outside them is
  // skipped.
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string::npos) {
    // sizeof counts the terminator, so `start` is the first character after the 27-character begin
    // line.
    const std::size_t start = at + sizeof kBegin - 1;
    const std::size_t stop = pem.find(kEnd, start);
    if (stop == std::string::npos) return Status::io_error("a CERTIFICATE block has no end line");
    const std::string base64 = pem.substr(start, stop - start);
    // The first call, given no buffer, only reports the size. The second fills `der`, and the
    // resize trims it to the bytes actually written.
    DWORD size = 0;
    if (!::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
      return Status::io_error(win32_call_failed("CryptStringToBinaryA", ::GetLastError()));
    }
    std::string der(size, '\0');
    if (!::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(&der[0]), &size,
                                nullptr, nullptr)) {
      return Status::io_error(win32_call_failed("CryptStringToBinaryA", ::GetLastError()));
    }
    der.resize(size);
    certificates->push_back(std::move(der));
    at = stop + sizeof kEnd - 1;
  }
  // Empty text or text without a block is refused, so a ServerTrust made from PEM holds at least
  // one CA.
  if (certificates->empty()) return Status::io_error("no CERTIFICATE block in the CA text");
  return Status::ok();
}

// If the conversion fails, `size` is 0 or less and the result is an empty string.
std::wstring widened(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                          size);
  }
  return wide;
}

// The four bytes of `host` when it is an IPv4 address ("127.0.0.1").
bool ipv4_bytes(const std::string& host, std::string* bytes) {
  // Bytes are collected in `read` first, so `*bytes` is left untouched when `host` is not an
  // address.
  std::string read;
  std::size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && (at >= host.size() || host[at++] != '.')) return false;
    int value = 0, digits = 0;
    // At most three digits per part, so "1234" leaves "4" unread and the next dot check fails.
    // Leading zeros are read as a number: "010" becomes 10.
    while (at < host.size() && host[at] >= '0' && host[at] <= '9' && digits < 3) {
      value = value * 10 + (host[at++] - '0');
      ++digits;
    }
    // "256" is read whole and then refused here.
    if (digits == 0 || value > 255) return false;
    read.push_back(static_cast<char>(value));
  }
  if (at != host.size()) return false;
  *bytes = read;
  return true;
}

// Whether the certificate's subject alternative names hold the address.
bool names_address(PCCERT_CONTEXT certificate, const std::string& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  // CRYPT_DECODE_ALLOC_FLAG makes the call allocate `names`, which is freed with LocalFree below.
  if (!::CryptDecodeObjectEx(kEncoding, X509_ALTERNATE_NAME, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names,
                             &size)) {
    return false;
  }
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // Only four-byte IP entries can match, so an IPv6 name never equals an IPv4 address.
    found = found || (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
                      entry.IPAddress.cbData == address.size() &&
                      std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0);
  }
  ::LocalFree(names);
  return found;
}

// The SSL policy for `host`, an unknown CA allowed (the chain's end was
// checked against the CAs given): the host and the dates. An address is
// matched here against the certificate's IP address names (not every
// system's policy does), the policy then checks the rest.
HttpFailure ssl_policy(PCCERT_CHAIN_CONTEXT chain, PCCERT_CONTEXT server,
                       const std::string& host, bool own_cas) {
  std::string address;
  const bool is_address = ipv4_bytes(host, &address);
  // The address is matched here first. The policy's own host-name check is then switched off for
  // it, so a policy that ignores IP names cannot refuse it.
  if (is_address && !names_address(server, address)) return HttpFailure::kServerCertificateUntrusted;
  std::wstring name = widened(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = (own_cas ? SECURITY_FLAG_IGNORE_UNKNOWN_CA : 0) |
                  (is_address ? SECURITY_FLAG_IGNORE_CERT_CN_INVALID : 0);
  ssl.pwszServerName = &name[0];
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
    return HttpFailure::kServerCertificateUntrusted;
  }
  switch (static_cast<HRESULT>(status.dwError)) {
    case S_OK:
      return HttpFailure::kNone;
    case CERT_E_UNTRUSTEDROOT:
      // An untrusted root is accepted only with CAs given, because check has already required the
      // chain to end at one of them.
      return own_cas ? HttpFailure::kNone : HttpFailure::kServerCertificateUntrusted;
    case CERT_E_EXPIRED:
      return HttpFailure::kServerCertificateExpired;
    default:
      return HttpFailure::kServerCertificateUntrusted;
  }
}

}  // namespace

Status ServerTrust::from_pem(const std::string& pem, std::unique_ptr<ServerTrust>* trust) {
  std::vector<std::string> certificates;
  Status status = decode_pem(pem, &certificates);
  if (!status.is_ok()) return status;
  // A fresh, empty in-memory store that holds only the decoded CAs.
  Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store.get()) return Status::io_error(win32_call_failed("CertOpenStore", ::GetLastError()));
  for (const std::string& der : certificates) {
    // With CERT_STORE_ADD_USE_EXISTING, a block that appears twice is kept once instead of
    // failing.
    if (!::CertAddEncodedCertificateToStore(store.get(), kEncoding,
                                            reinterpret_cast<const BYTE*>(der.data()),
                                            static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return Status::io_error("a CA certificate cannot be read: " +
                              win32_call_failed("CertAddEncodedCertificateToStore",
                                                ::GetLastError()));
    }
  }
  trust->reset(new ServerTrust(store.release()));
  return Status::ok();
}

std::unique_ptr<ServerTrust> ServerTrust::system() {
  // A null store means the system's roots, and check then skips every step that concerns given
  // CAs.
  return std::unique_ptr<ServerTrust>(new ServerTrust(nullptr));
}

ServerTrust::~ServerTrust() {
  if (cas_) ::CertCloseStore(cas_, 0);
}

bool ServerTrust::is_one_of_the_cas(PCCERT_CONTEXT certificate) const {
  // The match is an exact copy of `certificate`. The context found is a counted reference, so it
  // must be freed.
  PCCERT_CONTEXT found =
      ::CertFindCertificateInStore(cas_, kEncoding, 0, CERT_FIND_EXISTING, certificate, nullptr);
  if (!found) return false;
  ::CertFreeCertificateContext(found);
  return true;
}

HttpFailure ServerTrust::check(PCCERT_CONTEXT server, const std::string& host) const {
  // The chain is built from the server's own certificates and the CAs given.
  Store both(::CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  // The server's hCertStore carries the intermediates it sent. If either store cannot be joined,
  // the certificate is refused.
  if (!both.get() || (cas_ && !::CertAddStoreToCollection(both.get(), cas_, 0, 0)) ||
      (server->hCertStore && !::CertAddStoreToCollection(both.get(), server->hCertStore, 0, 0))) {
    return HttpFailure::kServerCertificateUntrusted;
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  Chain chain;
  // A null engine is the default one, so system roots also take part. A result with no simple
  // chain is refused as well.
  if (!::CertGetCertificateChain(nullptr, server, nullptr, both.get(), &para, 0, nullptr,
                                 chain.receive()) ||
      chain.get()->cChain == 0) {
    return HttpFailure::kServerCertificateUntrusted;
  }
  // Example: with given CAs and a chain ending at a private root, the status has UNTRUSTED_ROOT,
  // REVOCATION_STATUS_UNKNOWN and OFFLINE_REVOCATION set. All three are masked, so errors is 0.
  // With system(), UNTRUSTED_ROOT stays and the certificate is untrusted.
  const DWORD accepted = kRevocationUnknown | (cas_ ? kUnknownCa : 0);
  const DWORD errors = chain.get()->TrustStatus.dwErrorStatus & ~accepted;
  // Expiry is tested before any other error, so a chain that is both expired and untrusted is
  // reported as expired.
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return HttpFailure::kServerCertificateExpired;
  if (errors != 0) return HttpFailure::kServerCertificateUntrusted;
  // It ends at one of the CAs given, not at one the system trusts.
  const CERT_SIMPLE_CHAIN* simple = chain.get()->rgpChain[0];
  if (cas_ && (simple->cElement == 0 ||
               !is_one_of_the_cas(simple->rgpElement[simple->cElement - 1]->pCertContext))) {
    return HttpFailure::kServerCertificateUntrusted;
  }
  return ssl_policy(chain.get(), server, host, cas_ != nullptr);
}

}  // namespace tarn
