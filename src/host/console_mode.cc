/*
 * Reads the console program's command line and sends it to one of four paths: an administrator
 * command word, a change of the pool's store, a pool installation or `configure`, and otherwise
 * serving in this console. `run_admin_command` is tried first and answers -1 for anything that is
 * not its word. The remaining words are collected into option texts and flags, checked against
 * each other, then acted on in a fixed order: store choice, pool file, configure, serve. A pool
 * file goes to the etcd cluster the stored choice names, to a server already answering on the
 * stored port, or into the local state when none answers. Exit codes are 0 on success, 1 when the
 * action fails and 2 for wrong arguments.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/admin_commands.h"
#include "host/config_check.h"
#include "host/entry.h"
#include "host/etcd_options.h"
#include "host/local_state.h"
#include "host/messages.h"
#include "host/port_answer.h"
#include "host/run_modes.h"
#include "host/serving_core.h"
#include "host/state_key.h"
#include "host/store_choice.h"
#include "log/console_log.h"
#include "log/printable.h"
#include "pool/pool.h"
#include "pool/pool_definition.h"
#include "pool/pool_file.h"
#include "pool/small_file.h"
#include "report/version.h"
#include "store/store_registry.h"

namespace tarn {

namespace {

// Written to standard output for `--help`, and written to standard error after most argument
// errors that end with exit code 2.
constexpr const char kUsage[] =
    "Usage: tarn [--store STORE] [--port PORT] [--address ADDRESS]\n"
    "       tarn [--store STORE] --install-pool FILE [--if-no-pool]\n"
    "       tarn --store etcd://... [--etcd-ca FILE] [--etcd-cert FILE --etcd-key FILE]\n"
    "            [--etcd-user NAME --etcd-password-file FILE|-] [--require-answer]\n"
    "       tarn configure [--port PORT] [--address ADDRESS]\n"
    "       tarn leases | release TOKEN_ID [--as NAME] | admin-key\n"
    "       tarn --check-policy FILE | --install-policy FILE\n"
    "       tarn --verify-usage-log [FILE]\n"
    "       tarn --help | --version\n"
    "\n"
    "TARN is a floating token server: client applications lease usage tokens\n"
    "from it over HTTP.\n"
    "\n"
    "Without options the server runs in this console: it asks for the TCP port\n"
    "and the listening address (once; the answers are stored), starts serving,\n"
    "shows its status and waits for commands. With stored answers it starts\n"
    "serving at once; with no terminal on standard input it serves until it is\n"
    "stopped (Ctrl+C; SIGTERM on Linux), keeping its stored state.\n"
    "  --port PORT        answer the port question in advance (stored)\n"
    "  --address ADDRESS  answer the address question in advance (stored);\n"
    "                     \"anywhere\" or an empty text means every address\n"
    "  --install-pool FILE\n"
    "                     install the pool definition in FILE (token count,\n"
    "                     maintenance date, required application version,\n"
    "                     definition text; see examples/demo.pool) into the\n"
    "                     stored state, keeping its leases, port and address,\n"
    "                     then exit. While a server answers on the stored\n"
    "                     port, it is sent the definition (signed with the\n"
    "                     admin key) and takes it at once, leases kept.\n"
    "  --if-no-pool       with --install-pool: install only when no pool is\n"
    "                     stored yet\n"
    "  --store STORE      choose where the pool is kept (stored, for the\n"
    "                     service and the next starts too): \"file\", the\n"
    "                     state of this computer (the default), or\n"
    "                     etcd://HOST:PORT[,HOST:PORT...]/POOL, the pool named\n"
    "                     POOL in an etcd cluster that several TARN servers\n"
    "                     share (list some or all of its members). Port and\n"
    "                     address stay with each server; --install-pool then\n"
    "                     writes the terms to the cluster. Alone, it stores\n"
    "                     the choice and exits. A member written\n"
    "                     https://HOST:PORT is reached over TLS; with it:\n"
    "  --etcd-ca FILE     the CA (PEM) of the members' certificates\n"
    "  --etcd-cert FILE --etcd-key FILE\n"
    "                     this server's client certificate and key (PEM)\n"
    "  --etcd-user NAME --etcd-password-file FILE\n"
    "                     the etcd user and its password (the file's first\n"
    "                     line; \"-\" reads it from standard input). They are\n"
    "                     copied beside the stored state, owner-only, and\n"
    "                     stored only when the cluster accepts them.\n"
    "  --require-answer   with --store: store nothing (exit code 1) when no\n"
    "                     member answers now, instead of storing the choice\n"
    "                     unchecked (for scripted roll-outs)\n"
    "  configure          store the port and address given with it without\n"
    "                     serving (for the service), then exit; without\n"
    "                     --address an address stored before stays, and every\n"
    "                     address is stored when there was none. Refused\n"
    "                     while a server answers on the stored port.\n"
    "  leases             list the leases held, from the running server\n"
    "  release TOKEN_ID   end the lease of TOKEN_ID at once on the running\n"
    "                     server (its holder's next renewal gets NO TOKEN);\n"
    "                     --as NAME puts NAME in the usage log\n"
    "  admin-key          print the admin key, for scripts that call\n"
    "                     POST /admin/release and GET /admin/leases with\n"
    "                     \"Authorization: Bearer KEY\"\n"
    "  --check-policy FILE\n"
    "                     read the policy in FILE (who may use the tokens:\n"
    "                     reservations, limits, allow and deny rules) and\n"
    "                     print what each rule means, or the first fault\n"
    "                     (exit code 1)\n"
    "  --install-policy FILE\n"
    "                     check the policy in FILE, then put it in force on\n"
    "                     the running server at once (leases held stay), or\n"
    "                     store it for the next start when none answers; a\n"
    "                     file with a fault changes nothing\n"
    "  --verify-usage-log [FILE]\n"
    "                     check that the usage log (every monthly file, or\n"
    "                     FILE) is as the server wrote it: prints \"intact, N\n"
    "                     entries\" or the first line that was changed,\n"
    "                     removed or inserted (exit code 1)\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "Started under a path that contains \"service\" (for example tarn-service),\n"
    "the program runs as a service on the stored port and address instead:\n"
    "under systemd on Linux, under the service control manager on Windows.\n"
    "A service that refuses to serve reports 1 when the stored port or address\n"
    "cannot be used and 10 when the port is busy or the state cannot be\n"
    "written: on Linux as its exit status (0 after a stop), on Windows as its\n"
    "service-specific exit code beside the Windows exit code 1066. When no\n"
    "service manager started it, it ends at once with 1063 (39 on Linux, the\n"
    "code cut to 8 bits; there NOTIFY_SOCKET is unset).\n";

// Installs the terms of `file` (read from `path`) into `pool`; the process
// exit code.
// How long a check of the chosen store's credentials may take.
std::chrono::steady_clock::time_point access_deadline() {
  // Measured on the steady clock, so a change to the wall clock neither shortens nor stretches the
  // ten seconds.
  return std::chrono::steady_clock::now() + std::chrono::seconds(10);
}

// The file's texts and its name are shown as printable text: a pool file
// may carry escape sequences that would drive the terminal.
int install_terms(tarn::Pool& pool, const tarn::PoolFile& file, const std::string& shown_path,
                  bool only_if_no_pool) {
  // Only filled when `only_if_no_pool` is set; the `&&` below skips the snapshot otherwise.
  tarn::PoolSnapshot stored;
  // A snapshot that fails counts as no pool stored, so the installation goes ahead rather than
  // being skipped.
  if (only_if_no_pool && pool.snapshot(&stored, false).is_ok() &&
      tarn::holds_pool(stored.terms)) {
    std::printf("A pool is already stored; %s was not installed.\n", shown_path.c_str());
    return 0;
  }
  // The parsed file is turned into terms and written through the pool. A refusal here leaves exit
  // code 1, and nothing is printed to standard output.
  const tarn::Status installed = pool.install_terms(tarn::terms_of(file));
  if (!installed.is_ok()) {
    std::fprintf(stderr, "tarn: the pool could not be stored: %s\n", installed.message().c_str());
    return 1;
  }
  // For example, a required version of 2.1 reads "application version 2.1 only", and an empty one
  // reads "any application version".
  const std::string versions =
      file.required_app_version.empty()
          ? "any application version"
          : "application version " + tarn::printable(file.required_app_version) + " only";
  // `token_count` is cast to int to match `%d`.
  std::printf("Installed the pool of %s: %d tokens, maintenance until %s, %s.\n",
              shown_path.c_str(), static_cast<int>(file.token_count),
              tarn::printable(file.maintenance_date).c_str(), versions.c_str());
  return 0;
}

// Installs the terms into a pool kept in etcd. The servers of the pool,
// this computer's included, may be running: the terms are changed by a
// transaction like any change, and the local state, which a running server
// holds, is not touched.
int install_pool_in_cluster(const tarn::StoreAddress& address, const tarn::PoolFile& file,
                            const std::string& shown_path, bool only_if_no_pool) {
  tarn::Platform& platform = tarn::default_platform();
  std::unique_ptr<tarn::PoolStore> store;
  // Opening fails where this build has no such store; the access check only runs after a
  // successful open. Either failure gets the same message and exit code 1.
  tarn::Status status = tarn::built_in_stores().open(address, platform, process_log(), &store);
  if (status.is_ok()) status = store->check_access(access_deadline());
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: %s; %s was not installed.\n", status.message().c_str(),
                 shown_path.c_str());
    return 1;
  }
  // The pool refers to `*store`. Declared after it in the same scope, it is destroyed first.
  tarn::Pool pool(*store, platform);
  return install_terms(pool, file, shown_path, only_if_no_pool);
}

// Installs the pool definition file at `path` into the stored state, or
// into the cluster the stored choice names; the process exit code.
int install_pool_file(const char* path, bool only_if_no_pool) {
  tarn::PoolFile pool;
  std::string error;
  // The file is parsed and checked before anything else happens, so a faulty file changes nothing
  // on any of the three paths below.
  if (!tarn::read_pool_file(path, &pool, &error)) {
    std::fprintf(stderr, "tarn: %s\n", error.c_str());
    return 1;
  }
  // The file's texts and its name are shown as printable text: a pool file
  // may carry escape sequences that would drive the terminal.
  const std::string shown_path = tarn::printable(path);
  // Called before any stored state is read, as on the configure and serve paths.
  install_pool_definition();
  tarn::Platform& platform = tarn::default_platform();
  tarn::StoreAddress chosen;
  // A choice that cannot be read, or the embedded one, leads to this computer's state. Only a
  // readable non-embedded choice goes to the cluster.
  if (tarn::read_store_choice(platform, tarn::state_key_id_of(tarn::kStateKeyIdText), &chosen)
          .is_ok() &&
      !chosen.is_embedded()) {
    return install_pool_in_cluster(chosen, pool, shown_path, only_if_no_pool);
  }
  // A server that serves this computer's state holds it: it is sent the
  // terms, which take effect at once and keep its leases.
  int32_t serving_port = 0;
  // `serving_port` is filled with the stored port that answered, for the messages below.
  if (tarn::server_answers(platform, &serving_port)) {
    // With a server running, `--if-no-pool` is refused outright (exit 1) instead of asking the
    // server whether it holds a pool.
    if (only_if_no_pool) {
      std::fprintf(stderr, "tarn: a server answers on the stored port %d; --if-no-pool installs "
                           "only while none serves.\n", static_cast<int>(serving_port));
      return 1;
    }
    std::string text;
    // The raw file text, at most 64 * 1024 = 65536 bytes, is what the server receives; the parse
    // above only checked it and feeds the summary. A failed read and a failed send give the same
    // message.
    if (!tarn::read_small_file(path, 64 * 1024, "pool file", &text, &error) ||
        !tarn::send_to_server(platform, "PUT", "/admin/pool", text)) {
      std::fprintf(stderr, "tarn: a server answers on the stored port %d and did not take the "
                           "pool; nothing was changed.\n", static_cast<int>(serving_port));
      return 1;
    }
    // Same wording as in `install_terms`, with "in force now" added because the running server
    // took the terms.
    const std::string versions =
        pool.required_app_version.empty()
            ? "any application version"
            : "application version " + tarn::printable(pool.required_app_version) + " only";
    std::printf("Installed the pool of %s: %d tokens, maintenance until %s, %s; in force now.\n",
                shown_path.c_str(), static_cast<int>(pool.token_count),
                tarn::printable(pool.maintenance_date).c_str(), versions.c_str());
    return 0;
  }
  // Reached only when no server answered on the stored port. The core is opened over the local
  // state so that the pool it holds can take the terms.
  tarn::LocalState local(tarn::kStateKeyIdText, platform, process_log());
  tarn::ServingCore core(local, platform, process_log());
  if (!core.open_status().is_ok()) {
    std::fprintf(stderr, "tarn: %s; %s was not installed.\n", core.open_status().message().c_str(),
                 shown_path.c_str());
    return 1;
  }
  // A running server of another state keeps its pool in memory; one on this
  // state holds its lock (refused above). A port never chosen has no server
  // behind it.
  if (local.port() >= 1 && is_port_in_use(platform, local.port(), local.address())) {
    std::fprintf(stderr,
                 "tarn: a server answers on the stored port %d; stop it before installing "
                 "a pool.\n",
                 static_cast<int>(local.port()));
    return 1;
  }
  // The terms go through the core's pool, so they land in the state just opened.
  return install_terms(core.pool(), pool, shown_path, only_if_no_pool);
}

// `--store`: keeps the choice of the pool's store, with the etcd
// credentials given beside it, for this and the next starts; the process
// exit code (0 when stored). A cluster that refuses the credentials stores
// nothing; one that does not answer now is stored all the same, unless
// `require_answer`.
int choose_store(const char* text, const EtcdOptions& options, bool require_answer) {
  tarn::StoreAddress address;
  std::string error;
  // A text that does not parse as a store address is an argument error (exit 2), shown with the
  // usage text.
  if (!tarn::parse_store_address(text, &address, &error)) {
    std::fprintf(stderr, "tarn: --store %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  // The etcd options belong only to the etcd scheme; given with "file" they are refused with exit
  // 2.
  const bool etcd = address.scheme == tarn::kEtcdStoreName;
  if (!etcd && options.any()) {
    std::fprintf(stderr, "tarn: the --etcd-... options go with an etcd store\n\n%s", kUsage);
    return 2;
  }
  // Fills `address.secrets` from the given files (the password possibly from standard input). A
  // failure is exit 2, without the usage text.
  if (etcd && !read_etcd_options(options, &address.secrets, &error)) {
    std::fprintf(stderr, "tarn: %s; nothing was stored.\n", error.c_str());
    return 2;
  }
  tarn::Platform& platform = tarn::default_platform();
  // The embedded store is stored without any access check.
  if (!address.is_embedded()) {
    // Opening contacts nobody; it fails where the build has no such store.
    std::unique_ptr<tarn::PoolStore> store;
    tarn::Status access = tarn::built_in_stores().open(address, platform, process_log(), &store);
    if (access.is_ok()) access = store->check_access(access_deadline());
    // Four outcomes: no answer with `require_answer` stores nothing (1); no answer without it
    // stores the choice unchecked; any other failure, such as refused credentials, stores nothing
    // (1); success stores it.
    if (access.is_unavailable() && require_answer) {
      std::fprintf(stderr, "tarn: no member of %s answers now (%s); nothing was stored.\n",
                   address.text().c_str(), access.message().c_str());
      return 1;
    }
    if (access.is_unavailable()) {
      std::printf("No member of %s answers now; the choice is stored all the same.\n",
                  address.text().c_str());
    } else if (!access.is_ok()) {
      std::fprintf(stderr, "tarn: %s; nothing was stored.\n", access.message().c_str());
      return 1;
    }
  }
  // Written under the same key id that `install_pool_file` reads, so a later `--install-pool`
  // follows this choice.
  const tarn::Status stored =
      write_store_choice(platform, tarn::state_key_id_of(tarn::kStateKeyIdText), address);
  if (!stored.is_ok()) {
    std::fprintf(stderr, "tarn: the store choice could not be kept: %s\n",
                 stored.message().c_str());
    return 1;
  }
  std::printf("The pool is kept in %s from now on (this server's port and address stay here).\n",
              address.is_embedded() ? "this computer's state" : address.text().c_str());
  // The caller goes on to `--install-pool`, `--port` or `--address` when they were given with
  // `--store`.
  return 0;
}

// Checks the --port and --address answers (either may be null) as typed
// answers are checked and puts them into `local`; false, after saying why,
// when one is refused.
bool take_listening_answers(const char* port_text, const char* address_text,
                            tarn::LocalState& local) {
  // A null text leaves the port already held by `local` as it is.
  if (port_text) {
    // Parsed as int64 so that text beyond the int32 range is still seen and refused, not wrapped.
    const int64_t port = parse_port_option(port_text);
    if (!is_valid_port(port)) {
      // The message is chosen by `is_allowed_port`: true gives the out-of-range message, false the
      // refused-port message.
      std::fprintf(stderr, "tarn: --port %s: %s\n", port_text,
                   is_allowed_port(port) ? messages::kOutOfRangeMessage
                                         : messages::kRefusedPortMessage);
      return false;
    }
    // The narrowing cast runs only after `is_valid_port` accepted the value.
    local.set_port(static_cast<int32_t>(port));
  }
  if (address_text) {
    // An empty text, as from `--address ""`, becomes `kAnyAddress`. The error message below shows
    // the text as typed.
    const std::string address = *address_text ? address_text : tarn::kAnyAddress;
    if (!is_valid_address(address)) {
      std::fprintf(stderr, "tarn: --address %s: %s\n", address_text,
                   messages::kInvalidAddressMessage);
      return false;
    }
    // Only set in memory; `configure_listening` saves it, and the console run stores it before
    // serving.
    local.set_address(address);
  }
  // The port is checked first, so a bad port returns before the address is looked at.
  return true;
}

// `tarn configure`: stores the listening answers for the service without
// serving; the process exit code.
int configure_listening(const char* port_text, const char* address_text) {
  // At least one answer is needed; with neither, exit 2 and the usage text.
  if (!port_text && !address_text) {
    std::fprintf(stderr, "tarn: configure needs --port or --address\n\n%s", kUsage);
    return 2;
  }
  install_pool_definition();
  tarn::Platform& platform = tarn::default_platform();
  tarn::LocalState local(tarn::kStateKeyIdText, platform, process_log());
  // The store the choice names is opened too: a choice this build cannot
  // serve is refused here as at a start.
  const tarn::ServingCore core(local, platform, process_log());
  // A choice this build cannot serve, or a state that cannot be opened, ends here with exit 1 and
  // nothing written.
  if (!core.open_status().is_ok()) {
    std::fprintf(stderr, "tarn: %s; nothing was stored.\n", core.open_status().message().c_str());
    return 1;
  }
  // Like a new pool, new answers would be overwritten by a running server's
  // next save.
  if (local.port() >= 1 && is_port_in_use(platform, local.port(), local.address())) {
    std::fprintf(stderr,
                 "tarn: a server answers on the stored port %d; stop it before configuring.\n",
                 static_cast<int>(local.port()));
    return 1;
  }
  // The answers are applied only after the running-server check, so a refused configure leaves
  // `local` as it was loaded.
  if (!take_listening_answers(port_text, address_text, local)) return 2;
  // A port alone is enough to serve: every address, unless one was stored.
  if (local.address().empty()) local.set_address(tarn::kAnyAddress);
  // Port and address are written together. A failure is exit 1 with a hint about the state
  // directory.
  const tarn::Status saved = local.save();
  if (!saved.is_ok()) {
    std::fprintf(stderr, "tarn: the configuration could not be stored (is the state directory "
                         "writable?): %s\n", saved.message().c_str());
    return 1;
  }
  if (local.port() >= 1) {
    std::printf("Stored port %d and address %s.\n", static_cast<int>(local.port()),
                local.address().c_str());
  } else {
    std::printf("Stored address %s; no port is stored yet.\n", local.address().c_str());
  }
  return 0;
}

}  // namespace

// The administrator's command words; -1 when argv names none of them.
int run_admin_command(int argc, char** argv) {
  // `argv` starts at the first argument, not the program name: `argv[0]` is compared with the
  // command words. No arguments means no command word.
  if (argc == 0) return -1;
  const std::string command = argv[0];
  tarn::Platform& platform = tarn::default_platform();
  if (command == "leases" && argc == 1) return leases_command(platform);
  if (command == "admin-key" && argc == 1) return admin_key_command(platform);
  // Without `--as`, the name passed is empty.
  if (command == "release" && argc == 2) return release_token_command(platform, argv[1], "");
  // Only the exact form `release TOKEN_ID --as NAME` (four words) is taken. Forms like `release X
  // --as` fall through to the wrong-arguments error.
  if (command == "release" && argc == 4 && std::strcmp(argv[2], "--as") == 0) {
    return release_token_command(platform, argv[1], argv[3]);
  }
  if (command == "--check-policy" && argc == 2) return check_policy_command(argv[1]);
  if (command == "--install-policy" && argc == 2) return install_policy_command(platform, argv[1]);
  // With no FILE, `nullptr` is passed, which the usage text describes as every monthly file.
  if (command == "--verify-usage-log" && argc <= 2) {
    return verify_usage_log_command(platform, argc == 2 ? argv[1] : nullptr);
  }
  // A known command word with the wrong number of words, such as `leases extra`, is an argument
  // error (exit 2) rather than being passed on as options.
  if (command == "leases" || command == "admin-key" || command == "release" ||
      command == "--verify-usage-log" || command == "--check-policy" ||
      command == "--install-policy") {
    std::fprintf(stderr, "tarn: wrong arguments for %s\n\n%s", command.c_str(), kUsage);
    return 2;
  }
  // Anything else, including options like `--port`, is left to `run_console_mode`.
  return -1;
}

int run_console_mode(int argc, char** argv) {
  const int admin_result = run_admin_command(argc, argv);
  // A non-negative result is an administrator command's exit code and ends the run.
  if (admin_result >= 0) return admin_result;
  const char* port_text = nullptr;
  const char* address_text = nullptr;
  const char* pool_path = nullptr;
  bool only_if_no_pool = false;
  bool require_answer = false;
  const char* store_text = nullptr;
  EtcdOptions etcd_options;
  // A command word, not an option: it comes first.
  const bool configure = argc > 0 && std::strcmp(argv[0], "configure") == 0;
  for (int i = configure ? 1 : 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // `--help` and `--version` act where they are met. An unknown word before them still returns 2
    // first, as in `--bogus --help`.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s\n", kVersionText);
      return 0;
    }
    // Matched only when a value follows, so a trailing `--port` reaches the unknown-or-incomplete
    // error. A repeated option keeps its last value.
    if ((arg == "--port" || arg == "--address") && i + 1 < argc) {
      (arg == "--port" ? port_text : address_text) = argv[++i];
      continue;
    }
    if (arg == "--install-pool" && i + 1 < argc) {
      pool_path = argv[++i];
      continue;
    }
    if (arg == "--store" && i + 1 < argc) {
      store_text = argv[++i];
      continue;
    }
    // `take` may consume the words after the current one and advances `i` past them.
    if (etcd_options.take(argc, argv, &i)) continue;
    if (arg == "--if-no-pool" || arg == "--require-answer") {
      (arg == "--if-no-pool" ? only_if_no_pool : require_answer) = true;
      continue;
    }
    std::fprintf(stderr, "tarn: unknown or incomplete option '%s'\n\n%s", arg.c_str(), kUsage);
    return 2;
  }
  // The cross-checks run before anything is stored or opened, so a wrong combination changes
  // nothing.
  if (only_if_no_pool && !pool_path) {
    std::fprintf(stderr, "tarn: --if-no-pool goes with --install-pool\n\n%s", kUsage);
    return 2;
  }
  if (configure && pool_path) {
    std::fprintf(stderr, "tarn: configure takes only --port and --address\n\n%s", kUsage);
    return 2;
  }
  // Both the etcd options and `--require-answer` are only meaningful when choosing a store.
  if ((etcd_options.any() || require_answer) && !store_text) {
    std::fprintf(stderr, "tarn: the --etcd-... options and --require-answer go with --store\n\n%s",
                 kUsage);
    return 2;
  }
  if (store_text) {
    // A failed choice returns its code. A successful one ends the run with 0 unless a pool file,
    // port or address was given too.
    const int chosen = choose_store(store_text, etcd_options, require_answer);
    if (chosen != 0 || (!pool_path && !port_text && !address_text)) return chosen;
  }
  if (pool_path) {
    // By now a `--store` given alongside has already been stored; this refusal does not undo it.
    if (port_text || address_text) {
      std::fprintf(stderr, "tarn: --install-pool takes no other option\n\n%s", kUsage);
      return 2;
    }
    return install_pool_file(pool_path, only_if_no_pool);
  }
  // Reached with at least one of port or address given or none. `configure_listening` refuses the
  // empty case itself.
  if (configure) return configure_listening(port_text, address_text);
  // Serving path: the state is opened, the command-line answers are applied in memory, and the
  // console run asks any question still open before serving.
  install_pool_definition();
  tarn::Platform& platform = tarn::default_platform();
  tarn::LocalState local(tarn::kStateKeyIdText, platform, process_log());
  tarn::ServingCore core(local, platform, process_log());
  // Answers given on the command line are checked like typed ones and stored
  // by the run before it serves.
  if (!take_listening_answers(port_text, address_text, local)) return 2;
  // The console run's result is the process exit code.
  return tarn::run_console(local, core, platform, process_log());
}

}  // namespace tarn
