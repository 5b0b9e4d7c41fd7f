// FakePlatform: the platform for tests. The clock moves only when told, the
// state value lives in memory, the console is a transcript, event-log entries
// are recorded, and the next state write can be made to fail.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tarn {

// Records everything written, with attribute changes shown as "[N]" and the
// title as "{title:...}", so a test can read colours and text in one string.
class FakeConsole : public Console {
 public:
  void write(const std::string& text) override { append(text); }
  void end_line() override { append("\n"); }
  void set_attribute(int attribute) override {
    append("[" + std::to_string(attribute) + "]");
    std::lock_guard<std::mutex> lock(mutex_);
    attribute_ = attribute;
  }
  void set_title(const std::string& title) override { append("{title:" + title + "}"); }
  bool read_line(std::string* line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (input_.empty()) return false;
    *line = input_.front();
    input_.pop_front();
    return true;
  }

  void add_input(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    input_.push_back(line);
  }
  std::string transcript() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transcript_;
  }
  int attribute() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return attribute_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.clear();
  }

 private:
  void append(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_ += text;
  }

  mutable std::mutex mutex_;
  std::string transcript_;
  std::deque<std::string> input_;
  int attribute_ = kColourNormal;
};

// A clock that moves only when a test moves it.
class FakeClock {
 public:
  explicit FakeClock(int64_t start = 1700000000) : now_(start) {}
  int64_t now() const { return now_; }
  void set(int64_t t) { now_ = t; }
  void advance(int64_t seconds) { now_ += seconds; }

 private:
  int64_t now_;
};

struct RecordedEvent {
  std::string source;
  EventType type;
  std::string message;
};

// A manual-reset event that any thread may signal and test.
class FakeStopEvent : public StopEvent {
 public:
  void signal() override { signalled_.store(true); }
  bool is_signalled() override { return signalled_.load(); }

 private:
  std::atomic<bool> signalled_{false};
};

// A service manager that runs the service main function on the caller's
// thread and records every status report. Hooks let a test send controls at
// chosen points of the start; they must not report a status themselves.
class FakeServiceControl : public ServiceControl {
 public:
  uint32_t run_dispatcher(MainFunction service_main) override {
    ++dispatcher_runs;
    if (!dispatcher_connects) return kErrorFailedServiceControllerConnect;
    service_main();
    return 0;
  }
  bool register_handler(ControlHandler control_handler) override {
    if (!handler_registers) return false;
    handler = control_handler;
    return true;
  }
  bool set_status(const ServiceStatus& status) override {
    statuses.push_back(status);
    return failing_states.count(status.current_state) == 0;
  }
  std::unique_ptr<StopEvent> create_stop_event(uint32_t* error) override {
    if (on_create_stop_event) on_create_stop_event();
    if (stop_event_error != 0) {
      *error = stop_event_error;
      return nullptr;
    }
    *error = 0;
    return std::make_unique<FakeStopEvent>();
  }
  // Delivers a control as the dispatcher would; nothing before a handler is registered.
  void send_control(uint32_t control) {
    if (handler) handler(control);
  }

  bool dispatcher_connects = true;
  bool handler_registers = true;
  uint32_t stop_event_error = 0;       // non-zero: the event cannot be made
  std::set<uint32_t> failing_states;   // reports of these states fail (after being recorded)
  std::function<void()> on_create_stop_event;
  ControlHandler handler = nullptr;
  int dispatcher_runs = 0;
  std::vector<ServiceStatus> statuses;
};

class FakePlatform : public Platform {
 public:
  int64_t now() override { return clock.now(); }
  bool local_time(int64_t t, std::tm* out) override;
  // Returns at once, the clock moved on; `on_sleep` sees each pause.
  void release_free_memory() override { ++memory_releases; }
  void sleep_ms(int milliseconds) override {
    clock.advance((milliseconds + 999) / 1000);
    if (on_sleep) on_sleep(milliseconds);
  }

  // A store over `states`: writes fail while fail_all_writes is set, once
  // after fail_next_write, or from the fail_writes_from-th write on; reads fail with read_error when it is set; a claim
  // fails with claim_error when it is set. Every write is counted.
  std::unique_ptr<StateStore> open_state_store(const std::string& key_id) override;
  Status read_state(const std::string& key_id, std::string* value);
  Status write_state(const std::string& key_id, const std::string& value);
  Status delete_state(const std::string& key_id);

  // A log directory over `log_files`; appends fail while fail_log_writes is set.
  std::unique_ptr<LogDirectory> open_log_directory() override;
  Status append_log(const std::string& name, const std::string& bytes);
  Status read_log(const std::string& name, std::string* content);
  std::vector<std::string> log_names();
  std::string log_file(const std::string& name);

  Status register_event_source(const std::string& source, const std::string& file) override {
    registered_sources[source] = file;
    return Status::ok();
  }
  void report_event(const std::string& source, EventType type,
                    const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events.push_back({source, type, message});
  }

  Console& console() override { return fake_console; }
  bool probe_tcp(const std::string& address, int port) override {
    return busy_ports.count(address + ":" + std::to_string(port)) != 0;
  }
  Status ipv4_addresses(std::vector<std::string>* addresses) override {
    *addresses = interface_addresses;
    return interface_status;
  }
  ListenBlock try_listen(const std::string& address, int port) override {
    const auto it = listen_blocks.find(address + ":" + std::to_string(port));
    return it == listen_blocks.end() ? ListenBlock::kNone : it->second;
  }
  Status port_holder(int port, PortHolder* holder) override {
    const auto it = port_holders.find(port);
    if (it == port_holders.end()) return Status::not_found("no holder known");
    *holder = it->second;
    return Status::ok();
  }
  ServiceControl& service_control() override { return fake_service_control; }
  void run_closing_command() override { ++closing_commands; }
  void wait_for_stop_request() override { ++stop_waits; }

  FakeClock clock;
  FakeConsole fake_console;
  FakeServiceControl fake_service_control;
  std::map<std::string, std::string> states;  // key id -> stored value
  std::map<std::string, std::string> damaged;  // key id -> value kept aside
  std::map<std::string, std::string> secrets;  // "<key id>/<name>" -> secret
  std::atomic<bool> fail_log_writes{false};
  std::atomic<bool> fail_next_write{false};
  std::atomic<bool> fail_all_writes{false};
  std::atomic<int> fail_writes_from{0};  // > 0: this write (counted from 1) and later ones fail
  std::atomic<int> writes{0};
  std::atomic<int> memory_releases{0};
  std::string read_error;   // not empty: reads fail with this message
  std::string claim_error;  // not empty: claims fail with this message
  std::map<std::string, std::string> registered_sources;
  std::vector<RecordedEvent> events;
  std::map<std::string, bool> busy_ports;  // "address:port" that answer a probe
  std::vector<std::string> interface_addresses{"127.0.0.1"};
  Status interface_status;  // what ipv4_addresses returns
  std::map<std::string, ListenBlock> listen_blocks;  // "address:port" -> what try_listen says
  std::map<int, PortHolder> port_holders;            // port -> its listening program
  std::function<void(int milliseconds)> on_sleep;
  int closing_commands = 0;
  int stop_waits = 0;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> log_files_;  // name -> content
};

}  // namespace tarn
