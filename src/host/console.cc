// The interactive console run: refuse a busy port, settle port and address
// with the operator, serve, and wait for the uninstall command.
#include <exception>

#include "host/config_check.h"
#include "host/data.h"
#include "host/guidance.h"
#include "host/lower_case.h"
#include "host/messages.h"
#include "host/port_answer.h"
#include "http/web_server.h"

namespace {

constexpr const char kBanner[] = " --> DO NOT CLOSE THIS WINDOWS TO KEEP SERVER ALIVE <--";
constexpr const char kUninstallDescription[] = ": uninstall TARN from this computer";
constexpr const char kSucceeded[] = " succeded.";
constexpr const char kFailed[] = " failed.";
constexpr const char kUnknownCommand[] = " unknown command";
constexpr const char kAnswerNotStored[] =
    "The answer holds for this run but could not be stored, so the next start asks again:";
constexpr const char kNotForgotten[] =
    "The port and address could not be forgotten, so the next start tries them again:";
constexpr const char kEndOfInput[] =
    "Input ended before the port and the address were settled: TARN ends without "
    "starting the server (the answers already accepted stay stored).";

// A refusal: an empty line, then the text in light red.
void write_refusal(tarn::Console& console, const char* text) {
  console.end_line();
  console.set_attribute(tarn::kColourBad);
  console.write_line(text);
  console.set_attribute(tarn::kColourNormal);
}

// Asks a question in yellow and reads the answer; false at end of input.
bool ask(tarn::Console& console, const char* question, std::string* answer) {
  console.set_attribute(tarn::kColourQuestion);
  console.write_line(question);
  console.write(messages::kPromptMarker);
  const bool got = console.read_line(answer);
  console.set_attribute(tarn::kColourNormal);
  console.end_line();
  return got;
}

// Says that an answer could not be stored, and why: it holds for this run,
// and the next start asks again.
void report_unsaved(tarn::Console& console, const tarn::Status& saved) {
  if (saved.is_ok()) return;
  write_refusal(console, (std::string(kAnswerNotStored) + " " + saved.message() + ".").c_str());
}

bool settle_port(Data& data, tarn::Console& console) {
  while (!is_valid_port(data.port)) {
    std::string answer;
    if (!ask(console, messages::kPortQuestion, &answer)) return false;
    const int64_t value = parse_port_answer(answer);
    if (!is_allowed_port(value)) {
      console.write_line(messages::kRefusedPortMessage);
    } else if (value < 1 || value > 65535) {
      console.write_line(messages::kOutOfRangeMessage);
    } else {
      data.port = static_cast<int32_t>(value);
      report_unsaved(console, data.save_state());
    }
  }
  return true;
}

bool settle_address(Data& data, tarn::Console& console) {
  while (!is_valid_address(data.host_address)) {
    std::string answer;
    if (!ask(console, messages::kAddressQuestion, &answer)) return false;
    if (answer.empty()) {
      data.host_address = kAnyAddress;
      report_unsaved(console, data.save_state());
    } else if (is_valid_address(answer)) {
      data.host_address = answer;
      report_unsaved(console, data.save_state());
    } else {
      console.write_line(messages::kInvalidAddressMessage);
    }
  }
  return true;
}

enum class CommandOutcome { kUninstall, kEndOfInput };

CommandOutcome command_loop(tarn::Console& console) {
  for (;;) {
    console.write_line(messages::kCommandListHeading);
    console.write_line(std::string(" ") + messages::kUninstallCommand + kUninstallDescription);
    console.set_attribute(tarn::kColourQuestion);
    console.write(messages::kPromptMarker);
    std::string line;
    const bool got = console.read_line(&line);
    console.set_attribute(tarn::kColourNormal);
    if (!got) return CommandOutcome::kEndOfInput;
    if (lower_case(line) == messages::kUninstallCommand) return CommandOutcome::kUninstall;
    console.write_line(kUnknownCommand);
  }
}

}  // namespace

void Data::run() {
  tarn::Console& console = platform().console();
  try {
    // Ctrl+C or SIGTERM from here on ends the run through the same paths as
    // the end of input, so the server is stopped and the stored state kept.
    platform().watch_stop_requests();
    console.set_attribute(tarn::kColourNormal);
    if (!open_status().is_ok()) {
      // Serving an empty pool would grant tokens that are already out, and
      // its first write would replace the real state.
      write_refusal(console, (std::string(messages::kStateUnusable) + " " +
                              open_status().message() + ".").c_str());
      platform().run_closing_command();
      return;
    }
    if (is_port_in_use(platform(), port, host_address)) {
      write_refusal(console, messages::kInUseMessage);
      platform().run_closing_command();
      return;
    }
    const tarn::Status saved = save_state();
    if (!saved.is_ok()) {
      write_refusal(console, messages::kStoreFailureLine1);
      console.write_line(saved.message() + ".");
      console.write_line(messages::kStoreFailureLine2);
      platform().run_closing_command();
      return;
    }
    if (!settle_port(*this, console) || !settle_address(*this, console)) {
      console.end_line();
      console.write_line(kEndOfInput);
      return;
    }

    std::unique_ptr<tarn::web_server> server = start_server();
    // Messages go to the console through the log's own thread; what they say
    // must stand before the lines written here directly.
    log().flush();
    if (!server) {
      console.write_line(start_failure_line(platform(), port, host_address));
      // Only the listening configuration is forgotten, so the next start asks
      // for port and address again; the pool and its leases stay.
      port = -1;
      host_address.clear();
      const tarn::Status forgotten = save_state();
      if (!forgotten.is_ok()) {
        console.write_line(std::string(kNotForgotten) + " " + forgotten.message() + ".");
      }
      platform().run_closing_command();
      return;
    }

    warn_if_no_pool(log());
    log().flush();
    print_status();
    if (host_address == kAnyAddress) console.write_line(reach_line(platform(), port));
    console.end_line();
    console.set_attribute(tarn::kColourGood);
    console.write_line(kBanner);
    console.set_attribute(tarn::kColourNormal);
    console.end_line();

    if (command_loop(console) == CommandOutcome::kEndOfInput) {
      // No terminal to read commands from: serve until the process is asked
      // to stop, and keep the stored state, as closing the window would.
      platform().wait_for_stop_request();
      server.reset();
      log().flush();
      console.end_line();
      console.write_line(stop_line(port, host_address));
      return;
    }
    server.reset();
    const tarn::Status deleted = delete_state();
    console.write_line(deleted.is_ok() ? kSucceeded : kFailed);
    if (!deleted.is_ok()) console.write_line(deleted.message() + ".");
    platform().run_closing_command();
  } catch (const std::exception& e) {
    console.write_line(e.what());
  }
}
