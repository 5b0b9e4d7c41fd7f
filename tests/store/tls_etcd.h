// TlsEtcd: one real etcd member that speaks only TLS, requires a client
// certificate signed by its CA and, once set up, etcd users: root, and
// "tarn" with read and write under /tarn/ (made with etcdctl, as
// docs/cluster.md tells an operator). The certificates are made by openssl
// in the member's own directory. It can be stopped and started again on the
// same port and data. POSIX only.
//
//   TlsEtcd etcd;
//   ASSERT_TRUE(etcd.ready()) << etcd.why_not_ready();
//   etcd.file("tarn.pem");  // the client certificate TARN shows
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/child_process.h"

class TlsEtcd {
 public:
  static constexpr const char* kTarnPassword = "tarn-pw-7Q";

  // `token_ttl`: seconds a user's token lives unused.
  explicit TlsEtcd(int token_ttl = 300);

  bool ready() const { return ready_; }
  const std::string& why_not_ready() const { return why_not_ready_; }

  // "https://127.0.0.1:PORT".
  std::string endpoint() const;
  // A file of the member's directory: ca.pem (the CA of every certificate
  // here), other-ca.pem (a CA that signed nothing here), tarn.pem/tarn.key
  // (a client certificate, no common name: etcd's gateway refuses one with
  // a name), expired.pem/expired.key (the same, expired), tarn.password.
  std::string file(const std::string& name) const;

  // Stops the member (SIGKILL) or starts it again; start waits until it serves.
  void stop() { member_.reset(); }
  bool start();
  // Runs etcdctl as root against the member; true when it succeeds.
  bool etcdctl(const std::vector<std::string>& arguments) const;
  // A file's whole text.
  static std::string read_text(const std::string& path);

 private:
  bool make_certificates();
  bool set_up_users();

  testing_process::TempDir dir_;
  int token_ttl_;
  int client_port_ = 0;
  int peer_port_ = 0;
  std::unique_ptr<testing_process::ChildProcess> member_;
  bool ready_ = false;
  std::string why_not_ready_;
};
