// ServerTrust: the check of an https server's certificate, run by TARN
// before a request's body is sent (WinHTTP is told to let an unknown CA and
// a host it cannot match through, and keeps its other checks). With the CAs
// an operator gave as PEM text, the chain must end at one of them (not at a
// CA the system trusts); without, at a CA Windows trusts. Either way every
// certificate in it must be within its dates, and the server's certificate
// must be for the host or address asked. One check for every system, so a
// refusal says the same whatever the system's own TLS would have said.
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
  // The CAs Windows trusts.
  static std::unique_ptr<ServerTrust> system();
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

  HCERTSTORE cas_;  // null: the system's
};

}  // namespace tarn
