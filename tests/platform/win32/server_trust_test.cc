// The check of an https server's certificate against the CA an operator
// gave, against certificates made by openssl for this run (tests/wine/run.sh
// writes them into C:\tarn\tests\tls before it starts these tests).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/win32/server_trust.h"

namespace tarn {
namespace {

constexpr char kDir[] = "C:\\tarn\\tests\\tls\\";

std::string read_text(const std::string& name) {
  std::ifstream in(kDir + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Certificate {
 public:
  explicit Certificate(const std::string& pem) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::size_t start = pem.find(begin);
    const std::size_t stop = pem.find("-----END", start);
    if (start == std::string::npos || stop == std::string::npos) return;
    const std::string base64 = pem.substr(start + begin.size(), stop - start - begin.size());
    DWORD size = 0;
    ::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                           nullptr, &size, nullptr, nullptr);
    std::string der(size, '\0');
    if (size == 0 || !::CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()),
                                             CRYPT_STRING_BASE64, reinterpret_cast<BYTE*>(&der[0]),
                                             &size, nullptr, nullptr)) {
      return;
    }
    context_ = ::CertCreateCertificateContext(X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.data()), size);
  }
  ~Certificate() {
    if (context_) ::CertFreeCertificateContext(context_);
  }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
  PCCERT_CONTEXT get() const { return context_; }

 private:
  PCCERT_CONTEXT context_ = nullptr;
};

TEST(ServerTrustTest, OnlyACertificateForTheHostWithinItsDatesFromTheCaGivenIsTrusted) {
  const struct {
    const char* name;
    const char* ca;
    const char* server;
    const char* host;
    HttpFailure expected;
  } cases[] = {
      {"signed by the CA, for 127.0.0.1", "ca.pem", "server.pem", "127.0.0.1", HttpFailure::kNone},
      {"signed by the CA, for etcd.test", "ca.pem", "server.pem", "etcd.test", HttpFailure::kNone},
      {"the CA among others", "both-cas.pem", "server.pem", "127.0.0.1", HttpFailure::kNone},
      {"signed by the CA, another host", "ca.pem", "server.pem", "other.test",
       HttpFailure::kServerCertificateUntrusted},
      {"signed by the CA, another address", "ca.pem", "server.pem", "127.0.0.2",
       HttpFailure::kServerCertificateUntrusted},
      {"signed by another CA", "ca.pem", "stranger.pem", "127.0.0.1",
       HttpFailure::kServerCertificateUntrusted},
      {"the CA given did not sign it", "other-ca.pem", "server.pem", "127.0.0.1",
       HttpFailure::kServerCertificateUntrusted},
      {"expired", "ca.pem", "expired-server.pem", "127.0.0.1",
       HttpFailure::kServerCertificateExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ServerTrust> trust;
    const Status made = ServerTrust::from_pem(read_text(c.ca), &trust);
    ASSERT_TRUE(made.is_ok()) << made.message() << " (" << kDir << c.ca << ")";
    const Certificate server(read_text(c.server));
    ASSERT_NE(server.get(), nullptr) << kDir << c.server;
    EXPECT_EQ(static_cast<int>(trust->check(server.get(), c.host)), static_cast<int>(c.expected));
  }
}

// Without a CA given, Windows' own CAs decide, and they never made this
// run's CA.
TEST(ServerTrustTest, WithoutACaTheSystemsCasDecide) {
  const Certificate server(read_text("server.pem"));
  ASSERT_NE(server.get(), nullptr);
  EXPECT_EQ(static_cast<int>(ServerTrust::system()->check(server.get(), "127.0.0.1")),
            static_cast<int>(HttpFailure::kServerCertificateUntrusted));
}

TEST(ServerTrustTest, TextWithoutACertificateIsRefused) {
  for (const char* text : {"", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
                           "-----BEGIN CERTIFICATE-----\nAAAA\n"}) {
    std::unique_ptr<ServerTrust> trust;
    EXPECT_FALSE(ServerTrust::from_pem(text, &trust).is_ok()) << text;
    EXPECT_EQ(trust, nullptr);
  }
}

}  // namespace
}  // namespace tarn
