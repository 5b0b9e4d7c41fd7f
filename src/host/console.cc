// The interactive console run: refuse a busy port, settle port and address
// with the operator, serve, and wait for the uninstall command.
#include <exception>
#include <string>
#include <vector>

#include "host/config_check.h"
#include "host/exit_codes.h"
#include "host/guidance.h"
#include "host/lower_case.h"
#include "host/messages.h"
#include "host/port_answer.h"
#include "host/run_modes.h"
#include "host/startup_check.h"

namespace tarn {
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

bool settle_port(LocalState& local, tarn::Console& console) {
  while (!is_valid_port(local.port())) {
    std::string answer;
    if (!ask(console, messages::kPortQuestion, &answer)) return false;
    const int64_t value = parse_port_answer(answer);
    if (!is_allowed_port(value)) {
      console.write_line(messages::kRefusedPortMessage);
    } else if (value < 1 || value > 65535) {
      console.write_line(messages::kOutOfRangeMessage);
    } else {
      local.set_port(static_cast<int32_t>(value));
      report_unsaved(console, local.save());
    }
  }
  return true;
}

bool settle_address(LocalState& local, tarn::Console& console) {
  while (!is_valid_address(local.address())) {
    std::string answer;
    if (!ask(console, messages::kAddressQuestion, &answer)) return false;
    if (answer.empty()) {
      local.set_address(kAnyAddress);
      report_unsaved(console, local.save());
    } else if (is_valid_address(answer)) {
      local.set_address(answer);
      report_unsaved(console, local.save());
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

int run_console(LocalState& local, ServingCore& core, Platform& platform, Log& log) {
  Console& console = platform.console();
  try {
    // Ctrl+C or SIGTERM from here on ends the run through the same paths as
    // the end of input, so the server is stopped and the stored state kept.
    platform.watch_stop_requests();
    console.set_attribute(kColourNormal);
    const std::vector<std::string> refusal = startup_refusal(local, core, platform);
    if (!refusal.empty()) {
      write_refusal(console, refusal[0].c_str());
      for (std::size_t i = 1; i < refusal.size(); ++i) console.write_line(refusal[i]);
      platform.run_closing_command();
      return kExitCannotRun;
    }
    if (!settle_port(local, console) || !settle_address(local, console)) {
      console.end_line();
      console.write_line(kEndOfInput);
      return kExitBadConfiguration;
    }

    const Status started = core.start(log);
    if (!started.is_ok()) {
      log.error("%s\n%s\n%s", messages::kStartFailureHeading, started.message().c_str(),
                messages::kStartFailureHint);
    }
    // Messages go to the console through the log's own thread; what they say
    // must stand before the lines written here directly.
    log.flush();
    if (!started.is_ok()) {
      console.write_line(start_failure_line(platform, local.port(), local.address()));
      // Only the listening configuration is forgotten, so the next start asks
      // for port and address again; the pool and its leases stay.
      local.set_port(-1);
      local.set_address(std::string());
      const Status forgotten = local.save();
      if (!forgotten.is_ok()) {
        console.write_line(std::string(kNotForgotten) + " " + forgotten.message() + ".");
      }
      platform.run_closing_command();
      return kExitBadConfiguration;
    }

    core.warn_if_no_pool(log);
    log.flush();
    core.print_status();
    if (local.address() == kAnyAddress) console.write_line(reach_line(platform, local.port()));
    console.end_line();
    console.set_attribute(kColourGood);
    console.write_line(kBanner);
    console.set_attribute(kColourNormal);
    console.end_line();

    if (command_loop(console) == CommandOutcome::kEndOfInput) {
      // No terminal to read commands from: serve until the process is asked
      // to stop, and keep the stored state, as closing the window would.
      platform.wait_for_stop_request();
      core.stop();
      log.flush();
      console.end_line();
      console.write_line(stop_line(local.port(), local.address()));
      return kExitStopped;
    }
    core.stop();
    const Status deleted = local.remove();
    console.write_line(deleted.is_ok() ? kSucceeded : kFailed);
    if (!deleted.is_ok()) console.write_line(deleted.message() + ".");
    platform.run_closing_command();
    return deleted.is_ok() ? kExitStopped : kExitCannotRun;
  } catch (const std::exception& e) {
    console.write_line(e.what());
    return kExitCannotRun;
  }
}

}  // namespace tarn
