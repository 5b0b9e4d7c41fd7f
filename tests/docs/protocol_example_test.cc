// The example clients of docs/protocol.md, taken from the document as it
// stands, run against the real program serving on loopback: each must lease
// a token, renew it, and give it back when it is stopped. POSIX only (they need sh with curl, and python3).
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"
#include "http/route.h"

namespace tarn {
namespace {

using testing_process::ChildProcess;
using testing_process::TempDir;

// Generous: a sanitizer build on a loaded machine is slow to start.
constexpr int kTimeoutMs = 30000;

// The code block that follows `<!-- example client: NAME -->` in the
// document; empty when there is none.
std::string example_client(const std::string& document, const std::string& name) {
  const std::string marker = "<!-- example client: " + name + " -->\n```";
  const std::size_t at = document.find(marker);
  if (at == std::string::npos) return "";
  const std::size_t start = document.find('\n', at + marker.size());
  const std::size_t end = document.find("\n```\n", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  return document.substr(start + 1, end - start);
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Reads what the server has written so far (it writes nothing further while
// no request comes) and counts the renewals it logged.
std::size_t renewals_logged(ChildProcess& server) {
  server.wait_for_output(std::string(1, '\0'), 300);
  return occurrences(server.output(), route_of(RequestKind::Renew).log_text);
}

// Waits (bounded) until the server has logged `text` `count` times.
bool logged_at_least(ChildProcess& server, const std::string& text, std::size_t count) {
  for (int waited = 0; waited < kTimeoutMs; waited += 200) {
    if (occurrences(server.output(), text) >= count) return true;
    server.wait_for_output(std::string(1, '\0'), 200);
  }
  return occurrences(server.output(), text) >= count;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProtocolExampleTest, EachExampleClientLeasesRenewsAndGivesItsTokenBack) {
  const std::string document =
      read_file(std::filesystem::path(TARN_SOURCE_DIR) / "docs" / "protocol.md");
  ASSERT_FALSE(document.empty());
  TempDir dir;
  const std::string path_variable = ::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin";
  const std::vector<std::string> server_environment{
      "TARN_STATE_DIR=" + (dir.path() / "state").string(), "NO_COLOR=1"};
  {
    ChildProcess install(TARN_BINARY,
                         {"--install-pool", std::string(TARN_SOURCE_DIR) + "/examples/demo.pool"},
                         server_environment);
    ASSERT_EQ(install.wait_for_exit(kTimeoutMs), 0);
  }
  const int port = testing_ports::free_loopback_port();
  ASSERT_GT(port, 0);
  ChildProcess server(TARN_BINARY, {"--port", std::to_string(port), "--address", "127.0.0.1"},
                      server_environment, true);
  server.close_input();
  ASSERT_TRUE(server.wait_for_output("DO NOT CLOSE THIS WINDOWS", kTimeoutMs)) << server.output();

  const struct {
    const char* name;
    const char* interpreter;
    const char* token_id;
  } cases[] = {{"shell", "/bin/sh", "DOC-SH"}, {"python", "python3", "DOC-PY"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = example_client(document, c.name);
    ASSERT_FALSE(code.empty()) << "no example client for " << c.name;
    const std::filesystem::path script = dir.path() / (std::string("client-") + c.name);
    std::ofstream(script) << code;

    const std::size_t renewals_before = renewals_logged(server);
    ChildProcess client(c.interpreter[0] == '/' ? c.interpreter : "/usr/bin/env",
                        c.interpreter[0] == '/'
                            ? std::vector<std::string>{script.string()}
                            : std::vector<std::string>{c.interpreter, script.string()},
                        {"PATH=" + path_variable, "TARN_URL=http://127.0.0.1:" + std::to_string(port),
                         std::string("TOKEN_ID=") + c.token_id, "RENEW_EVERY=1"},
                        true);
    ASSERT_TRUE(client.started());
    client.close_input();
    ASSERT_TRUE(client.wait_for_output("leased\n", kTimeoutMs)) << client.output();
    ASSERT_TRUE(client.wait_for_output("renewed\nrenewed\n", kTimeoutMs)) << client.output();
    // The server saw both kinds of request, and holds the lease under the id.
    EXPECT_GE(renewals_logged(server), renewals_before + 2) << server.output();
    EXPECT_NE(http_body(http_exchange(port, "GET / HTTP/1.0\r\n\r\n")).find(c.token_id),
              std::string::npos);
    // Stopped, it gives its token back at once.
    const std::string release_log = route_of(RequestKind::Release).log_text;
    const std::size_t releases_before = occurrences(server.output(), release_log);
    ASSERT_TRUE(client.signal(SIGTERM));
    EXPECT_EQ(client.wait_for_exit(kTimeoutMs), 0) << client.output();
    EXPECT_TRUE(logged_at_least(server, release_log, releases_before + 1))
        << server.output();
    EXPECT_EQ(http_body(http_exchange(port, "GET / HTTP/1.0\r\n\r\n")).find(c.token_id),
              std::string::npos);
  }
  ASSERT_TRUE(server.signal(SIGTERM));
  EXPECT_EQ(server.wait_for_exit(kTimeoutMs), 0);
}

}  // namespace
}  // namespace tarn
