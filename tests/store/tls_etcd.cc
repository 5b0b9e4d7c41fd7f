/*
 * Starts a real etcd member that speaks only TLS and prepares it for tests. The constructor runs
 * its steps in order: it checks that etcd, etcdctl and openssl are executable, has openssl make
 * the certificates in the temporary directory, writes the password file, picks two loopback ports,
 * starts the member and then creates users and roles with etcdctl. The first step that fails
 * stores its reason in why_not_ready_ and ends setup, so ready_ becomes true only after every step
 * has worked. Every shell command goes through run, which executes it inside the directory.
 */
#include "store/tls_etcd.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/loopback_port.h"
#include "store/etcd/etcd_client.h"

namespace {

// Upper bound in milliseconds that run waits for each shell command, whether the openssl script or
// an etcdctl call.
constexpr int kCommandTimeoutMs = 60000;

// Makes ca.pem, other-ca.pem and, signed by ca.pem, the member's
// certificate for 127.0.0.1, root's (named "root": etcdctl goes through
// gRPC, where the name is the user) and TARN's, current and expired.
// Elliptic-curve keys: made in milliseconds even on a busy machine.
constexpr char kMakeCertificates[] = R"(set -e
k="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $k -keyout ca.key -out ca.pem -days 2 -subj /CN=tarn-test-ca 2>/dev/null
openssl req -x509 $k -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca 2>/dev/null
leaf() {
  openssl req $k -keyout $1.key -out $1.csr -subj "$2" 2>/dev/null
  printf "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $1.pem \
    -days $4 -extfile $1.ext 2>/dev/null
}
leaf server /CN=etcd "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth,clientAuth\n" 2
leaf root /CN=root "extendedKeyUsage=clientAuth\n" 2
leaf tarn /O=tarn "extendedKeyUsage=clientAuth\n" 2
leaf expired /O=tarn "extendedKeyUsage=clientAuth\n" -1
)";

// Runs a command with `dir` as its working directory under /bin/sh, with only PATH and
// ETCDCTL_API=3 set, and returns whatever wait_for_exit reports; callers count only 0 as success.
int run(const std::vector<std::string>& command, const std::string& dir) {
  // The directory is passed as $0 and the command words as the later arguments, so none of them is
  // pasted into the script text; exec makes the command's own exit status the result.
  std::vector<std::string> arguments = {"-c", "cd \"$0\" && exec \"$@\"", dir};
  arguments.insert(arguments.end(), command.begin(), command.end());
  testing_process::ChildProcess process("/bin/sh", arguments,
                                        {"PATH=/usr/bin:/bin", "ETCDCTL_API=3"});
  return process.wait_for_exit(kCommandTimeoutMs);
}

}  // namespace

TlsEtcd::TlsEtcd(int token_ttl) : token_ttl_(token_ttl) {
  for (const char* program : {"/usr/bin/etcd", "/usr/bin/etcdctl", "/usr/bin/openssl"}) {
    if (::access(program, X_OK) != 0) {
      why_not_ready_ = std::string(program) + " is not installed (scripts/setup.sh installs it)";
      return;
    }
  }
  if (!make_certificates()) {
    why_not_ready_ = "openssl could not make the certificates";
    return;
  }
  std::ofstream(file("tarn.password")) << kTarnPassword << "\n";
  // Both ports are chosen once, here, so a start() after stop() listens on the same ones again.
  client_port_ = testing_ports::free_loopback_port();
  peer_port_ = testing_ports::free_loopback_port();
  // The member has to be serving before set_up_users, because etcdctl talks to it.
  if (!start()) {
    why_not_ready_ = "the etcd member did not start serving";
    return;
  }
  if (!set_up_users()) {
    why_not_ready_ = "etcdctl could not make the users and enable authentication";
    return;
  }
  ready_ = true;
}

std::string TlsEtcd::endpoint() const {
  return "https://127.0.0.1:" + std::to_string(client_port_);
}

std::string TlsEtcd::file(const std::string& name) const { return (dir_.path() / name).string(); }

bool TlsEtcd::make_certificates() {
  // The script runs in the member's directory, so every key and certificate lands there; its `set
  // -e` makes the first failing openssl command give a nonzero status.
  return run({"/bin/sh", "-c", kMakeCertificates}, dir_.path().string()) == 0;
}

bool TlsEtcd::start() {
  const std::string client = endpoint();
  const std::string peer = "http://127.0.0.1:" + std::to_string(peer_port_);
  // Builds a one-member cluster whose data folder lives in the directory, so a restart keeps the
  // data. Clients need TLS and a certificate from ca.pem, while the peer URL stays plain HTTP.
  member_ = std::make_unique<testing_process::ChildProcess>(
      "/usr/bin/etcd",
      std::vector<std::string>{
          "--name", "tls", "--data-dir", file("data"), "--listen-client-urls", client,
          "--advertise-client-urls", client, "--listen-peer-urls", peer,
          "--initial-advertise-peer-urls", peer, "--initial-cluster", "tls=" + peer,
          "--cert-file", file("server.pem"), "--key-file", file("server.key"),
          "--client-cert-auth", "--trusted-ca-file", file("ca.pem"), "--auth-token-ttl",
          std::to_string(token_ttl_), "--logger", "zap", "--log-level", "error"},
      std::vector<std::string>{"PATH=/usr/bin:/bin"});
  // Serving once a read gets an answer, a refusal included (with users on,
  // a read without one is refused).
  tarn::EtcdAccess access{{endpoint()}, {}};
  access.secrets.tls = {read_text(file("ca.pem")), read_text(file("tarn.pem")),
                        read_text(file("tarn.key"))};
  tarn::EtcdClient etcd(access, 500);
  // Each probe gets its own 500 ms deadline, with 50 ms of sleep between probes, for up to 30
  // seconds in all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    tarn::EtcdRange range;
    const tarn::Status status = etcd.range(
        "/health-check", "", std::chrono::steady_clock::now() + std::chrono::milliseconds(500),
        &range);
    // Any status other than unavailable, a permission refusal included, means that the member
    // answered.
    if (!status.is_unavailable()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool TlsEtcd::etcdctl(const std::vector<std::string>& arguments) const {
  // The connection flags and root's certificate come first and the caller's arguments after them,
  // e.g. {"auth", "enable"} becomes `etcdctl --endpoints ... auth enable`.
  std::vector<std::string> command = {"/usr/bin/etcdctl", "--endpoints", endpoint(),
                                      "--cacert",         file("ca.pem"), "--cert",
                                      file("root.pem"),   "--key",        file("root.key")};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run(command, dir_.path().string()) == 0;
}

// The steps run in order and stop at the first one that fails; the steps already done stay
// applied. Enabling authentication has to come last, because etcd refuses it until a root user
// with the root role exists.
bool TlsEtcd::set_up_users() {
  // The commands of docs/cluster.md.
  const std::vector<std::vector<std::string>> steps = {
      {"user", "add", "root", "--new-user-password", "root-pw"},
      {"user", "grant-role", "root", "root"},
      {"role", "add", "tarn"},
      {"role", "grant-permission", "tarn", "--prefix=true", "readwrite", "/tarn/"},
      {"user", "add", "tarn", "--new-user-password", kTarnPassword},
      {"user", "grant-role", "tarn", "tarn"},
      {"auth", "enable"},
  };
  for (const auto& step : steps) {
    if (!etcdctl(step)) return false;
  }
  return true;
}

std::string TlsEtcd::read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads in binary mode; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
