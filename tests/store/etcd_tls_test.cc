// Real TARN servers on a real etcd member that speaks only TLS, requires
// client certificates and has users on: leases granted and renewed across
// two servers, the user's token renewed once etcd lets it lapse, and the
// credentials that etcd refuses stopping --store and the start with their
// reason, with nothing written.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "store/etcd/etcd_client.h"
#include "store/tarn_process.h"
#include "store/tls_etcd.h"

namespace {

using namespace tarn_process;

using testing_process::ChildProcess;

// The credential options of the TLS member, as an operator gives them.
struct Credentials {
  std::string ca, cert, key, user, password_file;

  std::vector<std::string> options() const {
    std::vector<std::string> out;
    const std::pair<const char*, const std::string*> all[] = {
        {"--etcd-ca", &ca},     {"--etcd-cert", &cert},
        {"--etcd-key", &key},   {"--etcd-user", &user},
        {"--etcd-password-file", &password_file}};
    for (const auto& option : all) {
      if (option.second->empty()) continue;
      out.push_back(option.first);
      out.push_back(*option.second);
    }
    return out;
  }
};

Credentials good_credentials(const TlsEtcd& etcd) {
  return {etcd.file("ca.pem"), etcd.file("tarn.pem"), etcd.file("tarn.key"), "tarn",
          etcd.file("tarn.password")};
}

// Waits (bounded) until etcd lets a token of the tarn user lapse that was
// made now and then left unused: every token unused since then has lapsed
// too. A use renews a token, so each of the tokens made here is tried once.
bool wait_until_tokens_lapse(const TlsEtcd& etcd) {
  const tarn::HttpTls tls{TlsEtcd::read_text(etcd.file("ca.pem")),
                          TlsEtcd::read_text(etcd.file("tarn.pem")),
                          TlsEtcd::read_text(etcd.file("tarn.key"))};
  std::unique_ptr<tarn::HttpClient> http;
  if (!tarn::open_http_client(tls, &http).is_ok()) return false;
  std::vector<std::string> tokens;
  for (int i = 0; i < 120; ++i) {
    tarn::HttpRequest login;
    login.method = "POST";
    login.url = etcd.endpoint() + "/v3/auth/authenticate";
    login.body = std::string("{\"name\":\"tarn\",\"password\":\"") + TlsEtcd::kTarnPassword + "\"}";
    tarn::HttpReply reply;
    if (!http->exchange(login, &reply).is_ok() || reply.status != 200) return false;
    const std::size_t at = reply.body.find("\"token\":\"");
    if (at == std::string::npos) return false;
    tokens.push_back(reply.body.substr(at + 9, reply.body.find('"', at + 9) - at - 9));
  }
  for (const std::string& token : tokens) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    tarn::HttpRequest read;
    read.method = "POST";
    read.url = etcd.endpoint() + "/v3/kv/range";
    read.body = "{\"key\":\"L3Rhcm4v\"}";
    read.headers = {"Authorization: " + token};
    tarn::HttpReply reply;
    if (http->exchange(read, &reply).is_ok() && reply.status == 401) return true;
  }
  return false;
}

}  // namespace

TEST(EtcdTlsTest, TwoServersGrantAndRenewOverTlsAsAUserAndRenewTheirTokens) {
  TlsEtcd etcd(/*token_ttl=*/2);
  ASSERT_TRUE(etcd.ready()) << etcd.why_not_ready();
  const std::string store = "etcd://" + etcd.endpoint() + "/office";
  TarnState states[2];
  std::string output;
  for (const TarnState& state : states) {
    std::vector<std::string> arguments = {"--store", store};
    for (const std::string& option : good_credentials(etcd).options()) arguments.push_back(option);
    ASSERT_EQ(state.run(arguments, &output), 0) << output;
    // Owner-only, and the password never shown.
    std::string secrets;
    for (const std::string& name : state.files()) {
      if (name.size() > 14 && name.compare(name.size() - 14, 14, "_store_secrets") == 0) {
        secrets = state.dir() + "/" + name;
      }
    }
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0) << "no credentials beside the state";
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(output.find(TlsEtcd::kTarnPassword), std::string::npos) << output;
  }
  const std::string pool_file = states[0].dir() + "/../office.pool";
  std::ofstream(pool_file) << "tokens = 2\nmaintenance = 2030-12-31\n";
  ASSERT_EQ(states[0].run({"--install-pool", pool_file}, &output), 0) << output;

  TarnServer a(states[0]), b(states[1]);
  ASSERT_TRUE(a.serving());
  ASSERT_TRUE(b.serving());
  const std::string first = acquire(a.port(), "PC-1");
  const std::string second = acquire(b.port(), "PC-2");
  ASSERT_GT(first.size(), 8u) << first;
  ASSERT_GT(second.size(), 8u) << second;
  EXPECT_EQ(acquire(a.port(), "PC-3"), "NO TOKEN");  // two tokens, both held
  EXPECT_EQ(renew(b.port(), first), "OK");
  EXPECT_EQ(renew(a.port(), second), "OK");

  // Both servers' tokens lapse unused; the next renewals log in again.
  ASSERT_TRUE(wait_until_tokens_lapse(etcd));
  EXPECT_EQ(renew(a.port(), first), "OK");
  EXPECT_EQ(renew(b.port(), second), "OK");

  // The terms change while both servers run, this computer's one included.
  std::ofstream(pool_file) << "tokens = 3\nmaintenance = 2030-12-31\n";
  ASSERT_EQ(states[0].run({"--install-pool", pool_file}, &output), 0) << output;
  EXPECT_GT(acquire(b.port(), "PC-3").size(), 8u);

  const std::string page = body_of(a.port(), "GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_NE(page.find("PC-2"), std::string::npos);
  EXPECT_EQ(page.find(TlsEtcd::kTarnPassword), std::string::npos);
  a.process().signal(SIGTERM);
  EXPECT_EQ(a.process().read_all(kTimeoutMs).find(TlsEtcd::kTarnPassword), std::string::npos);
}

TEST(EtcdTlsTest, CredentialsEtcdRefusesStopStoringAndStartingWithTheReason) {
  TlsEtcd etcd;
  ASSERT_TRUE(etcd.ready()) << etcd.why_not_ready();
  const std::string wrong_password = etcd.file("wrong.password");
  std::ofstream(wrong_password) << "not-the-password\n";
  const Credentials good = good_credentials(etcd);
  Credentials bad_password = good, other_ca = good, no_certificate = good, expired = good;
  bad_password.password_file = wrong_password;
  other_ca.ca = etcd.file("other-ca.pem");
  no_certificate.cert.clear();
  no_certificate.key.clear();
  expired.cert = etcd.file("expired.pem");
  expired.key = etcd.file("expired.key");
  const struct {
    const char* name;
    Credentials credentials;
    const char* reason;
  } cases[] = {
      {"wrong password", bad_password, "refused the user \"tarn\""},
      {"CA that did not sign the member's certificate", other_ca, "is not signed by the CA"},
      {"no client certificate", no_certificate, "requires a client certificate, and none"},
      {"expired client certificate", expired, "refused this server's client certificate"},
  };
  const std::string store = "etcd://" + etcd.endpoint() + "/office";
  TarnState states[std::size(cases)];

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("--store with ") + cases[i].name);
    std::vector<std::string> arguments = {"--store", store};
    for (const std::string& option : cases[i].credentials.options()) arguments.push_back(option);
    std::string output;
    EXPECT_EQ(states[i].run(arguments, &output), 1) << output;
    EXPECT_NE(output.find(cases[i].reason), std::string::npos) << output;
    EXPECT_NE(output.find("nothing was stored"), std::string::npos) << output;
    EXPECT_EQ(states[i].files(), std::vector<std::string>()) << output;
  }

  // With the member stopped the same choices are stored unchecked, as for a
  // cluster that is down at install time; the start then refuses them. A
  // scripted roll-out that asks for an answer is refused instead.
  etcd.stop();
  {
    std::vector<std::string> arguments = {"--store", store, "--require-answer"};
    for (const std::string& option : good.options()) arguments.push_back(option);
    std::string output;
    TarnState state;
    EXPECT_EQ(state.run(arguments, &output), 1) << output;
    EXPECT_NE(output.find("no member of " + store + " answers now"), std::string::npos) << output;
    EXPECT_NE(output.find("nothing was stored"), std::string::npos) << output;
    EXPECT_EQ(state.files(), std::vector<std::string>()) << output;
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> arguments = {"--store", store};
    for (const std::string& option : cases[i].credentials.options()) arguments.push_back(option);
    std::string output;
    ASSERT_EQ(states[i].run(arguments, &output), 0) << output;
  }
  ASSERT_TRUE(etcd.start());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("start with ") + cases[i].name);
    const auto before = states[i].stored_values();
    TarnServer server(states[i]);
    const std::string output = server.process().read_all(kTimeoutMs);
    EXPECT_NE(server.process().wait_for_exit(kTimeoutMs), -1) << "still running";
    EXPECT_NE(output.find("TARN is not started"), std::string::npos) << output;
    EXPECT_NE(output.find(cases[i].reason), std::string::npos) << output;
    EXPECT_EQ(output.find(TlsEtcd::kTarnPassword), std::string::npos) << output;
    EXPECT_EQ(states[i].stored_values(), before);
  }
}
