// A TARN server process for the tests of a shared pool: its own state
// directory (TarnState, with the commands run on it) and the server serving
// on a free loopback port (TarnServer), with the requests the tests send.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/http_client.h"
#include "host/loopback_port.h"

namespace tarn_process {

using testing_process::ChildProcess;
using testing_process::TempDir;

constexpr int kTimeoutMs = 30000;

inline std::string body_of(int port, const std::string& raw) {
  return http_body(http_exchange(port, raw, 15));
}
inline std::string acquire(int port, const std::string& id) {
  const std::string form = "token=" + id + "&login=ann&computer=pc&version=1";
  return body_of(port, "POST /tarn/2 HTTP/1.1\r\nHost: t\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
}
inline std::string renew(int port, const std::string& grant) {
  return body_of(port, "PUT /tarn/2/" + grant + " HTTP/1.1\r\nHost: t\r\n\r\n");
}

// One TARN server's state directory and the commands run on it.
class TarnState {
 public:
  std::string dir() const { return (dir_.path() / "state").string(); }
  std::vector<std::string> environment() const {
    return {"TARN_STATE_DIR=" + dir(), "NO_COLOR=1"};
  }
  // Runs tarn with `arguments`; its exit code, standard output and error in
  // `*output`.
  int run(const std::vector<std::string>& arguments, std::string* output) const {
    ChildProcess command(TARN_BINARY, arguments, environment(), true, true);
    command.close_input();
    const std::string errors = command.read_errors(kTimeoutMs);
    *output = command.read_all(kTimeoutMs) + errors;
    return command.wait_for_exit(kTimeoutMs);
  }
  // The files in the state directory by name, with their bytes, but for the
  // lock file that every start leaves (it holds nothing).
  std::map<std::string, std::string> stored_values() const {
    std::map<std::string, std::string> values;
    for (const std::string& name : files()) {
      if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
      std::ifstream file(dir() + "/" + name, std::ios::binary);
      values[name] = std::string(std::istreambuf_iterator<char>(file), {});
    }
    return values;
  }
  // The names of the files in the state directory (none when it is absent).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir(), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  TempDir dir_;
};

// A TARN server serving on a free port from `state`.
class TarnServer {
 public:
  explicit TarnServer(const TarnState& state) : port_(testing_ports::free_loopback_port()) {
    process_ = std::make_unique<ChildProcess>(
        TARN_BINARY,
        std::vector<std::string>{"--port", std::to_string(port_), "--address", "127.0.0.1"},
        state.environment(), true);
    process_->close_input();
  }
  bool serving() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (body_of(port_, "GET /tarn/ping HTTP/1.1\r\nHost: t\r\n\r\n") == "OK") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  int port() const { return port_; }
  ChildProcess& process() { return *process_; }

 private:
  int port_;
  std::unique_ptr<ChildProcess> process_;
};


}  // namespace tarn_process
