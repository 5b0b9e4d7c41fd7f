// ServerTrust: the CAs an operator gave as PEM text, held as a Windows
// certificate store, and the check of an https server's certificate against
// them alone: the chain must end at one of them (not at a CA the system
// trusts), every certificate in it must be within its dates, and the
// server's certificate must be for the host asked. WinHTTP is told to accept
// an unknown CA only, and this check runs before a request's body is sent.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/status.h"
#include "platform/win32/win32_api.h"

#include <wincrypt.h>

namespace tarn {

class ServerTrust {
 public:
  // The certificates of every "CERTIFICATE" block of `pem`; an error when
  // there is none or one cannot be read.
  static Status from_pem(const std::string& pem, std::unique_ptr<ServerTrust>* trust);
  ~ServerTrust();
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;

  // kNone when `server` (with the certificates the server sent in its
  // store) is trusted for `host` (a name or an IPv4 address); otherwise
  // kServerCertificateExpired or kServerCertificateUntrusted.
  HttpFailure check(PCCERT_CONTEXT server, const std::string& host) const;

 private:
  explicit ServerTrust(HCERTSTORE cas) : cas_(cas) {}
  bool is_one_of_the_cas(PCCERT_CONTEXT certificate) const;

  HCERTSTORE cas_;
};

}  // namespace tarn
