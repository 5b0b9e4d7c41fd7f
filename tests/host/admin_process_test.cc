// The administrator's tools against the real program: a console server on
// loopback, clients that lease, renew and release, the release, leases and
// admin-key commands, and the usage log those runs leave, checked untouched
// and then tampered with. POSIX only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Reading output, reading errors and waiting for the exit each get this many milliseconds, so one
// run may take up to three times as long.
constexpr int kTimeoutMs = 30000;
// The console line each server start is awaited for before any request is sent to its port.
constexpr char kServing[] = "DO NOT CLOSE THIS WINDOWS";

// What one finished run of the program left, with its two streams kept apart so each can be
// checked on its own.
struct Finished {
  int exit_code = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, because the failed stream gives an
  // empty iterator range.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& content) {
  // Truncates first, so every call replaces the whole file; the tamper cases rely on this to start
  // each time from the untouched log.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each '\n' closes a line, and a text ending in '\n' gives no empty last entry.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // For a text ending in '\n', joining its split lines gives the same bytes back; for example,
  // "a\n\nb\n" splits into "a", "" and "b" and joins to "a\n\nb\n".
  return text;
}

class AdminProcessTest : public ::testing::Test {
 protected:
  // Every run of the program reads its state here through TARN_STATE_DIR, so each test starts from
  // the empty state of its own TempDir.
  fs::path state() const { return dir_.path() / "state"; }
  std::vector<std::string> environment() const {
    // The tests compare tables and messages as plain text, so NO_COLOR=1 goes along with the state
    // path.
    return {"TARN_STATE_DIR=" + state().string(), "NO_COLOR=1"};
  }
  Finished run(const std::vector<std::string>& arguments) {
    ChildProcess tarn(TARN_BINARY, arguments, environment(), true, true);
    Finished result;
    // Both streams are read to the end before the wait for the exit.
    result.output = tarn.read_all(kTimeoutMs);
    result.errors = tarn.read_errors(kTimeoutMs);
    result.exit_code = tarn.wait_for_exit(kTimeoutMs);
    return result;
  }
  // The usage log files, oldest first (a run across a month's end has two).
  std::vector<fs::path> usage_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(state())) {
      const std::string name = entry.path().filename().string();
      // rfind at position 0 is a prefix test: only names that begin with "usage-" are taken.
      if (name.rfind("usage-", 0) == 0) files.push_back(entry.path());
    }
    // With the month in the name, as in usage-2026-11.log and usage-2026-12.log, path order is
    // month order.
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir dir_;
};

std::string body(int port, const std::string& raw) { return http_body(http_exchange(port, raw)); }

std::string acquire(int port, const std::string& id) {
  // For id "PC-1" the form is token=PC-1&login=ann&computer=pc-PC-1&version=2.1, 49 bytes long;
  // that computer name is what the leases table and the usage log show later.
  const std::string form = "token=" + id + "&login=ann&computer=pc-" + id + "&version=2.1";
  return body(port, "POST /tarn/2 HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
}

std::string path_request(int port, const std::string& method, const std::string& path) {
  // No headers and no body: renewals (PUT) and releases (DELETE) carry the grant text in the path.
  return body(port, method + " " + path + " HTTP/1.0\r\n\r\n");
}

TEST_F(AdminProcessTest, LeasesReleasesAndAVerifiedUsageLog) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  // One token, so a second client is refused until the first lease is released.
  write_file(dir_.path() / "one.pool", "tokens = 1\nmaintenance = 2030-12-31\n");
  ASSERT_EQ(run({"--install-pool", (dir_.path() / "one.pool").string()}).exit_code, 0);
  EXPECT_NE(run({"admin-key"}).exit_code, 0);  // made by the first serving start

  std::string server_output;
  {
    ChildProcess server(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                        environment(), true);
    server.close_input();
    // On a timeout the assertion prints what the server wrote so far.
    ASSERT_TRUE(server.wait_for_output(kServing, kTimeoutMs)) << server.output();

    const std::string first = acquire(port, "PC-1");
    ASSERT_EQ(first.find("NO TOKEN"), std::string::npos);
    // A renewal sends the grant back unchanged in the path.
    EXPECT_EQ(path_request(port, "PUT", "/tarn/2/" + first), "OK");
    EXPECT_EQ(acquire(port, "PC-2"), "NO TOKEN");
    EXPECT_EQ(path_request(port, "DELETE", "/tarn/2/" + first), "OK");
    const std::string second = acquire(port, "PC-2");  // the freed token, at once
    ASSERT_EQ(second.find("NO TOKEN"), std::string::npos);

    const Finished leases = run({"leases"});
    EXPECT_EQ(leases.exit_code, 0) << leases.output;
    // rfind at 0 requires the header to open the output, not just appear in it.
    EXPECT_EQ(leases.output.rfind("TOKEN  LOGIN  COMPUTER  ADDRESS    VERSION  GRANTED (UTC)", 0),
              0u)
        << leases.output;
    // The column widths follow the longest value in each column, so this row is matched together
    // with its spacing.
    EXPECT_NE(leases.output.find("\nPC-2   ann    pc-PC-2   127.0.0.1  2.1      "),
              std::string::npos)
        << leases.output;
    EXPECT_NE(leases.output.find("1 lease(s) held of 1 token(s)."), std::string::npos);

    // The name given with --as is the one the force_release entry records as admin.
    const Finished released = run({"release", "PC-2", "--as", "boss"});
    EXPECT_EQ(released.exit_code, 0) << released.output;
    EXPECT_EQ(released.output, "Released the lease of PC-2.\n");
    // After the forced release the second client's renewal is refused, which the log records as
    // renew_refused with in_use 0.
    EXPECT_EQ(path_request(port, "PUT", "/tarn/2/" + second), "NO TOKEN");
    const Finished again = run({"release", "PC-2"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.output, "No lease of PC-2 is held (NO TOKEN).\n");

    // SIGTERM is the orderly stop that writes the final stop entry and exits with 0.
    ASSERT_TRUE(server.signal(SIGTERM));
    EXPECT_EQ(server.wait_for_exit(kTimeoutMs), 0);
    // Read after the exit, so it holds everything the server printed while it ran.
    server_output = server.read_all(kTimeoutMs);
  }

  // The key and the secret: owner-only, the key printed for scripts, and
  // neither in the console's output or the usage log.
  const std::string key = read_file(state() / "admin.key");
  const std::string secret = read_file(state() / "usage.secret");
  // Both files hold 64 hex digits and a line end, so their sizes are exactly 65.
  ASSERT_EQ(key.size(), 65u);  // 64 hex digits and a line end
  ASSERT_EQ(secret.size(), 65u);
  EXPECT_NE(key, secret);
  for (const char* name : {"admin.key", "usage.secret"}) {
    struct stat info;
    ASSERT_EQ(::stat((state() / name).string().c_str(), &info), 0);
    // Only the owner's read and write bits may be set, i.e. mode 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
  }
  const Finished printed = run({"admin-key"});
  EXPECT_EQ(printed.exit_code, 0);
  // The command prints the stored file as it is, line end included.
  EXPECT_EQ(printed.output, key);

  const std::vector<fs::path> files = usage_files();
  ASSERT_FALSE(files.empty());
  std::string usage;
  for (const fs::path& file : files) usage += read_file(file);
  // substr(0, 64) drops the line end, so the key is searched for as bare hex digits.
  EXPECT_EQ(usage.find(key.substr(0, 64)), std::string::npos);
  EXPECT_EQ(usage.find(secret.substr(0, 64)), std::string::npos);
  EXPECT_EQ(server_output.find(key.substr(0, 64)), std::string::npos);

  const std::vector<std::string> lines = split_lines(usage);
  const char* const expected[] = {
      R"("event":"start","in_use":0,"capacity":1,"maintenance":"2030-12-31T00:00:00Z")",
      R"("event":"grant","token":"PC-1","login":"ann","computer":"pc-PC-1","ip":"127.0.0.1","version":"2.1","in_use":1)",
      R"("event":"renew","token":"PC-1")",
      R"("event":"deny","token":"PC-2","login":"ann","computer":"pc-PC-2","ip":"127.0.0.1","version":"2.1","in_use":1,"reason":"pool_full")",
      R"("event":"release","token":"PC-1","login":"ann","computer":"pc-PC-1","ip":"127.0.0.1","version":"2.1","in_use":0,"from_ip":"127.0.0.1")",
      R"("event":"grant","token":"PC-2")",
      R"("event":"force_release","token":"PC-2","login":"ann","computer":"pc-PC-2","ip":"127.0.0.1","version":"2.1","in_use":0,"admin":"boss","from_ip":"127.0.0.1")",
      R"("event":"renew_refused","token":"PC-2","in_use":0)",
      R"("event":"stop","in_use":0)",
  };
  // One fragment per line, in this order: start, two grants, a renew, a deny, two releases, a
  // refused renewal and the stop, nine in all.
  ASSERT_EQ(lines.size(), std::size(expected)) << usage;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // seq counts from 1 across all files in order, so line i must open with seq i + 1 and then the
    // time.
    EXPECT_EQ(lines[i].rfind("{\"seq\":" + std::to_string(i + 1) + ",\"time\":\"", 0), 0u);
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos);
  }

  Finished verified = run({"--verify-usage-log"});
  EXPECT_EQ(verified.exit_code, 0);
  // The verifier's count matches the nine lines checked above.
  EXPECT_EQ(verified.output, "intact, 9 entries\n");

  // Tampering with the newest file; each case starts from the untouched log.
  const fs::path last = files.back();
  const std::string name = last.filename().string();
  const std::vector<std::string> original = split_lines(read_file(last));
  ASSERT_GE(original.size(), 4u);
  // Zero unless the run crossed a month's end and the first entries sit in an older file.
  const std::size_t before = lines.size() - original.size();  // lines in an earlier month
  const std::size_t middle = original.size() / 2;             // 0-based, not the first
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string problem;
  };
  std::vector<Case> cases;
  {
    std::vector<std::string> changed = original;
    // "\"in_use\":" is 9 characters long, so at is the first digit of the value; flipping it
    // between 0 and 1 keeps the line valid JSON.
    const std::size_t at = changed[middle].find("\"in_use\":") + 9;
    changed[middle][at] = changed[middle][at] == '0' ? '1' : '0';
    cases.push_back({"one byte changed", changed,
                     name + " line " + std::to_string(middle + 1) + ": changed"});
  }
  {
    std::vector<std::string> removed = original;
    removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(middle));
    cases.push_back({"one line deleted", removed,
                     name + " line " + std::to_string(middle + 1) + ": entry " +
                         std::to_string(before + middle + 1) + " is missing"});
  }
  {
    std::vector<std::string> swapped = original;
    std::swap(swapped[middle], swapped[middle + 1]);
    cases.push_back({"two lines swapped", swapped,
                     name + " line " + std::to_string(middle + 1) + ": entry " +
                         std::to_string(before + middle + 1) + " is missing"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the original lines, so the changes never add up.
    write_file(last, joined(c.lines));
    verified = run({"--verify-usage-log"});
    EXPECT_EQ(verified.exit_code, 1);
    // The problem must open the output, not just appear somewhere in it.
    EXPECT_EQ(verified.output.rfind(c.problem, 0), 0u) << verified.output;
    // The file alone, named on the command line, shows the same line.
    verified = run({"--verify-usage-log", last.string()});
    EXPECT_EQ(verified.exit_code, 1);
    // Here only the line part of the message is compared, not the full problem text with its entry
    // number.
    EXPECT_NE(verified.output.find(" line " + std::to_string(middle + 1) + ": "),
              std::string::npos)
        << verified.output;
  }
  // Restoring the exact bytes makes the log verify again, so the failures above came only from the
  // changed content.
  write_file(last, joined(original));
  EXPECT_EQ(run({"--verify-usage-log"}).exit_code, 0);
}

// A file named for verifying that is no usage log file is refused at once
// with a reason: a device or a FIFO is never read, a directory is no crash,
// and a regular file is read only up to a line longer than any entry.
TEST_F(AdminProcessTest, VerifyingRefusesWhatIsNoUsageLogFile) {
  fs::create_directories(state());
  // A usage secret in the stored layout of 64 characters and a line end, so that each refusal
  // below concerns the named file.
  write_file(state() / "usage.secret", std::string(64, 'a') + "\n");
  const fs::path fifo = dir_.path() / "usage.fifo";
  // Opening a FIFO for reading blocks while no writer has it open, so a verifier that read it
  // would wait until the timeout.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path long_line = dir_.path() / "long.log";
  // 3 << 20 is 3145728 bytes on one line with no line end, three times the 1048576-byte limit in
  // the expected message.
  write_file(long_line, std::string(3 << 20, 'x'));
  const struct {
    std::string file;
    const char* says;
  } cases[] = {
      {"/dev/zero", "/dev/zero is not a regular file"},
      {fifo.string(), "usage.fifo is not a regular file"},
      {dir_.path().string(), " is not a regular file"},
      {(dir_.path() / "absent.log").string(), "cannot read "},
      {long_line.string(), "long.log line 1: longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Finished verified = run({"--verify-usage-log", c.file});
    EXPECT_EQ(verified.exit_code, 1);
    // A refusal may be written to either stream, so both are searched.
    const std::string said = verified.output + verified.errors;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
}

// A program that is not TARN, listening on the stored port while the server
// is stopped: it records what each connection sends and answers as a TARN
// server would, but without the admin key.
class Impostor {
 public:
  explicit Impostor(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // False when the port cannot be taken; each test asserts it before serving.
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 4) == 0;
  }
  ~Impostor() { ::close(fd_); }
  bool listening() const { return listening_; }

  // Serves one connection: reads the request whole, answers `reply_body`
  // with status 200, and returns what was sent.
  std::string serve_one(const std::string& reply_body) {
    // Blocks until the program under test connects; each call serves exactly one connection.
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return "";
    // A client that stops sending holds this thread for at most 10 seconds.
    timeval patience{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string request;
    char buffer[4096];
    // Stops at a complete request, or when recv reports a close, an error or the timeout; whatever
    // arrived is returned.
    while (!complete(request)) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    // Content-Length and a JSON type make the answer look like a real server's to the program
    // reading it.
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " +
                              std::to_string(reply_body.size()) +
                              "\r\nContent-Type: application/json\r\n\r\n" + reply_body;
    ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
    return request;
  }

 private:
  // Example: with the blank line ending at offset 100 and "Content-Length: 9" before it, the
  // request is complete at 113 bytes; stoul stops at the '\r' after the digits.
  static bool complete(const std::string& request) {
    const std::size_t end = request.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const std::size_t length = request.find("Content-Length: ");
    // A "Content-Length: " found after the headers lies in the body and does not count, so the
    // request is complete at the blank line.
    if (length == std::string::npos || length > end) return true;
    return request.size() >= end + 4 + std::stoul(request.substr(length + 16));
  }

  int fd_ = -1;
  bool listening_ = false;
};

std::string authorization_of(const std::string& request) {
  const std::size_t at = request.find("\r\nAuthorization: ");
  if (at == std::string::npos) return "";
  // at points at the "\r\n" before the header, so the value starts 2 + 15 = 17 characters later
  // and ends at the next line end.
  return request.substr(at + 17, request.find("\r\n", at + 2) - at - 17);
}

// Fills the stored port and the admin key as a first serving run does.
void serve_once(const std::vector<std::string>& environment, int port) {
  ChildProcess server(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                      environment, true);
  server.close_input();
  ASSERT_TRUE(server.wait_for_output(kServing, kTimeoutMs)) << server.output();
  // Stopping in order, before the next step, means the key and the port are written and the port
  // is free again.
  ASSERT_TRUE(server.signal(SIGTERM));
  ASSERT_EQ(server.wait_for_exit(kTimeoutMs), 0);
}

// With the server stopped, another program on its port gets neither the key
// nor anything that opens another request, and its answers are not shown.
TEST_F(AdminProcessTest, AnImpostorOnThePortLearnsNoKeyAndIsNotBelieved) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  serve_once(environment(), port);
  const std::string key = read_file(state() / "admin.key").substr(0, 64);
  ASSERT_EQ(key.size(), 64u);

  // The token name IMPOSTOR is checked below to appear nowhere in what the program prints.
  const std::string fake_list =
      R"({"capacity":9,"in_use":1,"leases":[{"token":"IMPOSTOR","login":"x","computer":"x",)"
      R"("ip":"10.6.6.6","version":"1","granted_at":"2026-12-12T14:05:09Z",)"
      R"("expires_at":"2026-12-12T16:05:09Z"}]})";
  const struct {
    std::vector<std::string> command;
    std::string answer;
  } cases[] = {{{"leases"}, fake_list}, {{"release", "PC-1"}, "OK"}};
  std::vector<std::string> captured;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0]);
    // A new listener for each case; the previous one closed its socket at the end of the last
    // iteration.
    Impostor impostor(port);
    ASSERT_TRUE(impostor.listening());
    std::string request;
    // The command blocks until it gets an answer, so the impostor serves from another thread;
    // request is read only after join.
    std::thread serving([&] { request = impostor.serve_one(c.answer); });
    const Finished run_result = run(c.command);
    serving.join();
    EXPECT_EQ(run_result.exit_code, 1);
    // The answer is refused because it does not carry the MAC, and none of it reaches the output.
    EXPECT_NE(run_result.errors.find("does not carry the MAC"), std::string::npos)
        << run_result.errors;
    EXPECT_EQ(run_result.output, "");
    EXPECT_EQ(run_result.errors.find("IMPOSTOR"), std::string::npos) << run_result.errors;
    EXPECT_EQ(request.find(key), std::string::npos) << request;
    EXPECT_EQ(request.find("Bearer"), std::string::npos) << request;
    // What was sent carries neither the key nor a Bearer header, only a TARN-HMAC-SHA256 header
    // that starts with a time.
    EXPECT_EQ(authorization_of(request).rfind("TARN-HMAC-SHA256 time=", 0), 0u) << request;
    captured.push_back(request);
  }

  // Back on the real server, what the impostor got opens no other request.
  ChildProcess server(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                      environment(), true);
  server.close_input();
  ASSERT_TRUE(server.wait_for_output(kServing, kTimeoutMs)) << server.output();
  // captured[1] is the request sent by the release command.
  const std::string from_release = authorization_of(captured[1]);
  // The MAC alone is tried below as a Bearer key.
  const std::string mac = from_release.substr(from_release.find("mac=") + 4);
  // Three replays: the release's header on a different path, its MAC as a Bearer key, and its
  // header on a release of another token.
  const std::string attempts[] = {
      "GET /admin/leases HTTP/1.0\r\nAuthorization: " + from_release + "\r\n\r\n",
      "GET /admin/leases HTTP/1.0\r\nAuthorization: Bearer " + mac + "\r\n\r\n",
      "POST /admin/release HTTP/1.0\r\nAuthorization: " + from_release +
          "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 9\r\n\r\n"
          "token=PC2",
  };
  for (const std::string& attempt : attempts) {
    SCOPED_TRACE(attempt);
    const std::string reply = http_exchange(port, attempt);
    // Each replay must be refused with 401, not served.
    EXPECT_EQ(reply.rfind("HTTP/1.0 401 Unauthorized\r\n", 0), 0u) << reply;
  }
  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_EQ(server.wait_for_exit(kTimeoutMs), 0);
}

// Wrong keys from the administrator's own address, as any local user can
// send them, do not lock the administrator's tool out.
TEST_F(AdminProcessTest, StrangersWrongKeysDoNotLockTheAdministratorOut) {
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  write_file(dir_.path() / "one.pool", "tokens = 1\nmaintenance = 2030-12-31\n");
  ASSERT_EQ(run({"--install-pool", (dir_.path() / "one.pool").string()}).exit_code, 0);
  ChildProcess server(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                      environment(), true);
  server.close_input();
  ASSERT_TRUE(server.wait_for_output(kServing, kTimeoutMs)) << server.output();
  ASSERT_EQ(acquire(port, "PC-1").find("NO TOKEN"), std::string::npos);
  for (int i = 0; i < 12; ++i) {
    http_exchange(port, "GET /admin/leases HTTP/1.0\r\nAuthorization: Bearer guess\r\n\r\n");
  }
  // After them a request without any key is refused with 429, so the limit is in force for that
  // address.
  ASSERT_EQ(http_exchange(port, "GET /admin/leases HTTP/1.0\r\n\r\n")
                .rfind("HTTP/1.0 429 Too Many Requests", 0),
            0u);

  // The tool's own requests still succeed while that limit holds.
  const Finished leases = run({"leases"});
  EXPECT_EQ(leases.exit_code, 0) << leases.output;
  EXPECT_NE(leases.output.find("\nPC-1 "), std::string::npos) << leases.output;
  const Finished released = run({"release", "PC-1"});
  EXPECT_EQ(released.exit_code, 0) << released.output;
  EXPECT_EQ(released.output, "Released the lease of PC-1.\n");
  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_EQ(server.wait_for_exit(kTimeoutMs), 0);
}

TEST_F(AdminProcessTest, CommandsWithoutARunningServerSayWhy) {
  const Finished no_key = run({"release", "PC-1"});
  // There is no state and so no admin key, and the command fails with 1.
  EXPECT_EQ(no_key.exit_code, 1);
  const Finished wrong = run({"release"});
  // release without a token id is a usage error, so the exit code is 2 rather than 1.
  EXPECT_EQ(wrong.exit_code, 2);
  const Finished no_log = run({"--verify-usage-log"});
  // No usage log exists yet, and verifying fails with 1.
  EXPECT_EQ(no_log.exit_code, 1);
}

}  // namespace
