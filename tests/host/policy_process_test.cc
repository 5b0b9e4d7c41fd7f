// The administrator's policy against the real program: checked and
// installed from the command line, replaced (and the pool definition with
// it) while a console server serves leases and a client renews every second,
// refused with its line when it has a fault, and kept for the next start.
// POSIX only.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"

namespace {

namespace fs = std::filesystem;
using testing_process::ChildProcess;
using testing_process::TempDir;

// The bound, in milliseconds, on every wait for a child's output or exit.
constexpr int kTimeoutMs = 30000;
// Printed by the console once the server serves; serve() waits for it.
constexpr char kServing[] = "DO NOT CLOSE THIS WINDOWS";

// What run() collects from one finished program: exit code, standard output and standard error.
struct Finished {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole file, so a reused name such as bad.policy holds only the new text.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Sends a raw HTTP request and returns only the body of the reply.
std::string body(int port, const std::string& raw) { return http_body(http_exchange(port, raw)); }

std::string acquire(int port, const std::string& id, const std::string& login) {
  // The computer name is "pc-" plus the token id, which the usage-log checks at the end rely on.
  const std::string form = "token=" + id + "&login=" + login + "&computer=pc-" + id + "&version=2.1";
  // Content-Length is computed from the form, so ids and logins of any length give a well-formed
  // request.
  return body(port, "POST /tarn/2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
}

std::string renew(int port, const std::string& grant) {
  // The grant returned by acquire() is the path under /tarn/2/.
  return body(port, "PUT /tarn/2/" + grant + " HTTP/1.0\r\n\r\n");
}

bool granted(const std::string& reply) {
  // An empty body stands for no reply; any other body except the two refusals is taken as a grant.
  return !reply.empty() && reply != "NO TOKEN" && reply != "WRONG VERSION";
}

// Renews one lease every second until stopped, counting the renewals and
// keeping every reply that was not OK.
class Renewer {
 public:
  Renewer(int port, std::string grant) : port_(port), grant_(std::move(grant)) {
    // Started in the constructor body, so every member the thread uses already exists.
    thread_ = std::thread([this] { run(); });
  }
  ~Renewer() { stop(); }
  // Setting stopping_ under the lock and then notifying cuts the thread's one-second pause short.
  // A second call finds the thread already joined, so the destructor's call after an explicit stop
  // does nothing more.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Waits (bounded) until `count` renewals have been answered.
  bool wait_for(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One renewal a second plus 20 seconds of slack: starting from 7 renewals, wait_for(9) allows
    // up to 29 seconds.
    return renewed_.wait_for(lock, std::chrono::seconds(count + 20),
                             [&] { return renewals_ >= count; });
  }
  int renewals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return renewals_;
  }
  std::vector<std::string> failures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
  }

 private:
  void run() {
    // The lock guards every shared member and is held except during the HTTP call, so wait_for()
    // and failures() never block on the network.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      lock.unlock();
      const std::string reply = renew(port_, grant_);
      lock.lock();
      // Every reply counts as a renewal, failed ones too, so a count only means an answer came;
      // failures() tells whether it was OK.
      ++renewals_;
      if (reply != "OK") failures_.push_back(reply.empty() ? "(no reply)" : reply);
      renewed_.notify_all();
      // Waits a second between renewals, or less when stop() sets stopping_, which the loop then
      // checks before the next call.
      wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
    }
  }

  const int port_;
  const std::string grant_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable renewed_;
  bool stopping_ = false;
  int renewals_ = 0;
  std::vector<std::string> failures_;
  std::thread thread_;
};

// Each test gets its own temporary directory, and every program run is pointed at state/ inside it
// through TARN_STATE_DIR. Runs within one test therefore share the stored pool, policy, key and
// usage logs.
class PolicyProcessTest : public ::testing::Test {
 protected:
  fs::path state() const { return dir_.path() / "state"; }
  fs::path file(const std::string& name, const std::string& content) const {
    write_file(dir_.path() / name, content);
    return dir_.path() / name;
  }
  Finished run(const std::vector<std::string>& arguments) {
    ChildProcess tarn(TARN_BINARY, arguments,
                      {"TARN_STATE_DIR=" + state().string(), "NO_COLOR=1"}, true, true);
    Finished result;
    // Standard output is read to its end before standard error, then the exit is awaited, each
    // wait bounded by kTimeoutMs.
    result.output = tarn.read_all(kTimeoutMs);
    result.errors = tarn.read_errors(kTimeoutMs);
    result.exit_code = tarn.wait_for_exit(kTimeoutMs);
    return result;
  }
  std::unique_ptr<ChildProcess> serve(int port) {
    // The server is started on the given loopback port and address.
    auto server = std::make_unique<ChildProcess>(
        TARN_BINARY, std::vector<std::string>{"--port", std::to_string(port), "--address", "127.0.0.1"},
        std::vector<std::string>{"TARN_STATE_DIR=" + state().string(), "NO_COLOR=1"}, true);
    // With its input closed the console gets no answers; the server keeps serving until it is sent
    // SIGTERM, as the tests below do.
    server->close_input();
    EXPECT_TRUE(server->wait_for_output(kServing, kTimeoutMs)) << server->output();
    return server;
  }
  std::string usage_log() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(state())) {
      // Joins every file in the state directory whose name starts with "usage-", in the order the
      // directory lists them.
      if (entry.path().filename().string().rfind("usage-", 0) == 0) text += read_file(entry.path());
    }
    return text;
  }

  TempDir dir_;
};

TEST_F(PolicyProcessTest, CheckPrintsWhatRulesMeanOrTheFault) {
  // One group and two rules, each reported with its line. The reserve line is explained through
  // the logins of its group, and the deny line through the first and last address of its range.
  const fs::path good = file("office.policy",
                             "# the office\n"
                             "group analysts = login ann bob\n"
                             "reserve 2 for group analysts\n"
                             "deny address 10.9.0.0/16\n");
  const Finished checked = run({"--check-policy", good.string()});
  EXPECT_EQ(checked.exit_code, 0) << checked.errors;
  EXPECT_EQ(checked.output,
            good.string() + ": 1 group, 2 rules\n"
            "group analysts (line 2): logins ann, bob\n"
            "line 3: reserve 2 for group analysts\n"
            "    keeps 2 tokens for logins ann, bob; anyone else is refused a token that would "
            "leave fewer free tokens than the unused part of the reservation\n"
            "line 4: deny address 10.9.0.0/16\n"
            "    never granted a token: address 10.9.0.0/16 (10.9.0.0 to 10.9.255.255)\n");

  struct Case {
    const char* text;
    const char* fault;
  };
  // Each fault ends with exit 1, nothing on standard output, and standard error starting with
  // "tarn: ", the path and ":<line>: ".
  const Case faults[] = {
      {"# x\nreserve 2 for group analyst\n", ":2: unknown group 'analyst'"},
      {"max -3 per login\n", ":1: the count '-3' is negative"},
      {"deny address 10.9.0.0/40\n", ":1: bad address or range '10.9.0.0/40'"},
  };
  for (const Case& c : faults) {
    const fs::path bad = file("bad.policy", c.text);
    const Finished refused = run({"--check-policy", bad.string()});
    EXPECT_EQ(refused.exit_code, 1) << c.text;
    EXPECT_EQ(refused.output, "");
    EXPECT_EQ(refused.errors.rfind("tarn: " + bad.string() + c.fault, 0), 0u) << refused.errors;
  }
}

TEST_F(PolicyProcessTest, ReplacedWhileServingWithoutLosingARenewal) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  // Four tokens, installed before any server runs.
  ASSERT_EQ(run({"--install-pool", file("four.pool", "tokens = 4\nmaintenance = 2030-12-31\n").string()})
                .exit_code,
            0);
  // Installed with no server running, the policy waits for the next start, which serve() below is.
  const Finished stored =
      run({"--install-policy", file("first.policy", "max 2 per login\n").string()});
  EXPECT_EQ(stored.exit_code, 0) << stored.errors;
  EXPECT_NE(stored.output.find("in force from the next start"), std::string::npos) << stored.output;

  {
    std::unique_ptr<ChildProcess> server = serve(port);
    const std::string held = acquire(port, "R-1", "ann");
    ASSERT_TRUE(granted(held)) << held;
    Renewer renewer(port, held);
    // Ann now holds two leases, R-1 and A-2, the limit of "max 2 per login".
    ASSERT_TRUE(granted(acquire(port, "A-2", "ann")));
    EXPECT_EQ(acquire(port, "A-3", "ann"), "NO TOKEN");  // the stored policy: 2 per login

    // Replaced while a server serves, the policy applies at once.
    const Finished installed = run({"--install-policy",
                                    file("second.policy",
                                         "deny login ann\n"
                                         "reserve 1 for login bob\n")
                                        .string()});
    EXPECT_EQ(installed.exit_code, 0) << installed.errors;
    EXPECT_NE(installed.output.find("in force now"), std::string::npos) << installed.output;
    // At once: ann's leases stay, her new requests are refused; one token
    // of the two free is kept for bob.
    EXPECT_EQ(acquire(port, "A-4", "ann"), "NO TOKEN");
    EXPECT_TRUE(granted(acquire(port, "C-1", "carl")));
    // Carl's grant left one free token; dave's grant would leave none while bob's reservation of
    // one is unused, so it is refused. Bob's grant then uses the reservation.
    EXPECT_EQ(acquire(port, "D-1", "dave"), "NO TOKEN");
    EXPECT_TRUE(granted(acquire(port, "B-1", "bob")));

    // A policy with a fault changes nothing, from the command line or sent as is.
    const fs::path bad = file("bad.policy", "deny login zoe\nmax 1 for group nobody\n");
    // The second line names an undefined group, so the whole file is refused and the policy in
    // force stays.
    const Finished refused = run({"--install-policy", bad.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.errors, "tarn: " + bad.string() +
                                  ":2: unknown group 'nobody' (define it above with 'group "
                                  "nobody = ...'); the policy in force stays.\n");
    // The first 64 characters of the key file that the server keeps in its state directory are
    // sent as the bearer token.
    const std::string key = read_file(state() / "admin.key").substr(0, 64);
    const std::string text = "deny login zoe\nreserve x for login bob\n";
    const std::string reply = http_exchange(
        port, "PUT /admin/policy HTTP/1.0\r\nAuthorization: Bearer " + key +
                  "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text);
    EXPECT_EQ(reply.rfind("HTTP/1.0 400", 0), 0u) << reply;
    EXPECT_EQ(http_body(reply),
              "policy:2: 'x' is not a count (expected a whole number from 0 to 2147483647)\n");

    // A new pool definition, taken at once: two more tokens, so dave's
    // grant no longer eats into bob's reservation.
    const Finished pool =
        run({"--install-pool", file("six.pool", "tokens = 6\nmaintenance = 2031-06-30\n").string()});
    EXPECT_EQ(pool.exit_code, 0) << pool.errors;
    EXPECT_NE(pool.output.find(": 6 tokens, maintenance until 2031-06-30, any application "
                               "version; in force now."),
              std::string::npos)
        << pool.output;
    // Four of six tokens are in use before this grant, and B-1 already covers bob's reserved
    // token, so no part of the reservation is unused.
    EXPECT_TRUE(granted(acquire(port, "D-2", "dave")));
    EXPECT_EQ(acquire(port, "A-5", "ann"), "NO TOKEN");  // a token is free; ann is denied
    // A negative count is refused with its file and line, and the six-token pool stays.
    const Finished bad_pool = run({"--install-pool", file("bad.pool", "tokens = -6\n").string()});
    EXPECT_EQ(bad_pool.exit_code, 1);
    EXPECT_NE(bad_pool.errors.find("bad.pool:1: negative token count '-6'"), std::string::npos)
        << bad_pool.errors;

    const std::string status = body(port, "GET /api/v1/status HTTP/1.0\r\n\r\n");
    // The reserve rule reports its one token and the one lease that uses it.
    EXPECT_NE(status.find("\"text\": \"reserve 1 for login bob\",\n        \"kind\": \"reserve\",\n"
                          "        \"tokens\": 1,\n        \"in_use\": 1"),
              std::string::npos)
        << status;
    const std::string metrics = body(port, "GET /metrics HTTP/1.0\r\n\r\n");
    // There are four policy refusals (A-3, A-4, D-1 and A-5) and no pool-full ones: A-3 was
    // refused by the limit of the first policy, not for want of a token.
    EXPECT_NE(metrics.find("tarn_lease_denials_total{reason=\"pool_full\"} 0\n"
                           "tarn_lease_denials_total{reason=\"wrong_version\"} 0\n"
                           "tarn_lease_denials_total{reason=\"policy\"} 4\n"),
              std::string::npos)
        << metrics;

    // Renewals went on through both changes; then the server stops.
    ASSERT_TRUE(renewer.wait_for(renewer.renewals() + 2));
    renewer.stop();
    // The message after << is built only when the check fails, so front() is read only on a
    // non-empty vector.
    EXPECT_TRUE(renewer.failures().empty()) << renewer.failures().front();
    // The lease held since before both changes still renews after the thread has stopped.
    EXPECT_EQ(renew(port, held), "OK");
    ASSERT_TRUE(server->signal(SIGTERM));
    // SIGTERM ends the server with exit code 0.
    EXPECT_EQ(server->wait_for_exit(kTimeoutMs), 0);
  }

  const std::string usage = usage_log();
  EXPECT_NE(usage.find("\"token\":\"A-3\",\"login\":\"ann\",\"computer\":\"pc-A-3\",\"ip\":"
                       "\"127.0.0.1\",\"version\":\"2.1\",\"in_use\":2,\"reason\":\"policy\","
                       "\"rule_line\":1,\"rule\":\"max 2 per login\""),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\"token\":\"D-1\",\"login\":\"dave\",\"computer\":\"pc-D-1\",\"ip\":"
                       "\"127.0.0.1\",\"version\":\"2.1\",\"in_use\":3,\"reason\":\"policy\","
                       "\"rule_line\":2,\"rule\":\"reserve 1 for login bob\""),
            std::string::npos)
      << usage;

  // The policy installed while serving is the one the next start applies.
  std::unique_ptr<ChildProcess> server = serve(port);
  // Ann is still refused, so the new server on the same state applies the policy installed while
  // the last one served.
  EXPECT_EQ(acquire(port, "A-6", "ann"), "NO TOKEN");
  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(server->wait_for_exit(kTimeoutMs), 0);
}

}  // namespace
