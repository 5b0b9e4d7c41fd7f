/*
 * Runs the console's administrator commands against the stored state or the running server.
 * release and leases go through call, which uses read_access to take the admin key and the stored
 * port and address from the state store, sends the request with call_admin, and accepts only HTTP
 * 200. admin-key reads the key secret alone, and the usage log check reads the log secret, decodes
 * it from hex, gathers one named file or every monthly file, and passes them to check_chain. Each
 * command prints why it failed and returns 1 then, 0 on success.
 */
#include "host/admin_commands.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "host/secrets.h"
#include "host/state_key.h"
#include "http/admin_client.h"
#include "log/console_log.h"
#include "pool/embedded_store.h"
#include "pool/pool_definition.h"
#include "pool/token_record.h"
#include "report/lease_list.h"
#include "report/server_info.h"
#include "usage/usage_chain.h"
#include "usage/usage_files.h"
#include "usage/usage_log_file.h"

namespace tarn {

namespace {

// The admin key and the stored listening port and address, read without
// claiming the state: the running server holds it.
struct ServerAccess {
  std::string key;
  int32_t port = -1;
  std::string address;
};

// Fails, with the reason on stderr, when the admin key is missing, the stored state will not load,
// or no port above 0 is stored; the key is read first, so a server that never served is reported
// by that message.
bool read_access(tarn::Platform& platform, ServerAccess* access) {
  install_pool_definition();
  std::unique_ptr<tarn::StateStore> state =
      platform.open_state_store(tarn::state_key_id_of(tarn::kStateKeyIdText));
  tarn::Status status = state->read_secret(kAdminKeyName, &access->key);
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: no admin key: %s (a server makes it when it first serves)\n",
                 status.message().c_str());
    return false;
  }
  tarn::EmbeddedStore store(*state, process_log());
  status = store.load();
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: %s\n", status.message().c_str());
    return false;
  }
  const auto listening = store.listening();
  access->port = listening.first;
  access->address = listening.second;
  // A stored port of -1, as left when the listening configuration is forgotten, ends here.
  if (access->port < 1) {
    std::fprintf(stderr, "tarn: no port is stored; start the server first\n");
    return false;
  }
  // A server on every address answers on loopback too.
  if (access->address.empty() || access->address == tarn::kAnyAddress) {
    access->address = "127.0.0.1";
  }
  return true;
}

// Calls the server; prints why and returns false when it did not answer 200.
bool call(tarn::Platform& platform, const std::string& method, const std::string& path,
          const std::string& form, std::string* body) {
  ServerAccess access;
  if (!read_access(platform, &access)) return false;
  tarn::AdminAnswer answer;
  const tarn::Status status =
      tarn::call_admin(access.address, access.port, access.key, method, path, form,
                       platform.now(), &answer);
  // A failed connection and a refusal by the server are reported apart: the first gives the
  // transport's message, the second the HTTP status and the body as sent.
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: %s\n", status.message().c_str());
    return false;
  }
  if (answer.status != 200) {
    std::fprintf(stderr, "tarn: the server refused the request (HTTP %d): %s", answer.status,
                 answer.body.c_str());
    return false;
  }
  *body = std::move(answer.body);
  return true;
}

}  // namespace

int release_token_command(tarn::Platform& platform, const std::string& token_id,
                          const std::string& actor) {
  // Form encoding keeps an '&' or '=' inside the id or the actor from splitting the fields; "--as"
  // is sent only when a name was given.
  std::string form = "token=" + tarn::form_encoded(token_id);
  if (!actor.empty()) form += "&as=" + tarn::form_encoded(actor);
  std::string body;
  if (!call(platform, "POST", "/admin/release", form, &body)) return 1;
  // The server reads the id as the pool does: by its first 8 bytes.
  const std::string stored = stored_token_id(token_id);
  const std::string named =
      stored == token_id ? token_id
                         : stored + " (" + token_id + ": only the first 8 bytes of a token id count)";
  // Only the exact body "OK" counts as released; any other body from a 200 answer is shown as the
  // reason no lease is held, and the exit code is 1.
  if (body == "OK") {
    std::printf("Released the lease of %s.\n", named.c_str());
    return 0;
  }
  std::printf("No lease of %s is held (%s).\n", named.c_str(), body.c_str());
  return 1;
}

int leases_command(tarn::Platform& platform) {
  std::string body, table;
  if (!call(platform, "GET", "/admin/leases", "", &body)) return 1;
  // A body that leases_table cannot parse prints nothing to stdout and exits 1.
  if (!tarn::leases_table(body, &table)) {
    std::fprintf(stderr, "tarn: the server's lease list could not be read\n");
    return 1;
  }
  std::fputs(table.c_str(), stdout);
  return 0;
}

// Needs neither the pool store nor a stored port, so it works whenever a key exists, even while no
// server runs.
int admin_key_command(tarn::Platform& platform) {
  std::unique_ptr<tarn::StateStore> state =
      platform.open_state_store(tarn::state_key_id_of(tarn::kStateKeyIdText));
  std::string key;
  const tarn::Status status = state->read_secret(kAdminKeyName, &key);
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: no admin key: %s (a server makes it when it first serves)\n",
                 status.message().c_str());
    return 1;
  }
  std::printf("%s\n", key.c_str());
  return 0;
}

int verify_usage_log_command(tarn::Platform& platform, const char* file) {
  std::unique_ptr<tarn::StateStore> state =
      platform.open_state_store(tarn::state_key_id_of(tarn::kStateKeyIdText));
  std::string secret, key;
  tarn::Status status = state->read_secret(kUsageSecretName, &secret);
  // A secret that reads but is not hex becomes an error, so both failures share one message.
  if (status.is_ok() && !tarn::from_hex(secret, &key)) {
    status = tarn::Status::io_error("the usage log secret is not hex text");
  }
  if (!status.is_ok()) {
    std::fprintf(stderr, "tarn: the usage log cannot be checked: %s\n", status.message().c_str());
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> files;
  // A named file is checked alone; otherwise every file listed by the log directory is read in the
  // listed order.
  if (file) {
    files.emplace_back(file, std::string());
    status = tarn::read_usage_log_file(file, &files.back().second);
    if (!status.is_ok()) {
      std::fprintf(stderr, "tarn: %s\n", status.message().c_str());
      return 1;
    }
  } else {
    std::unique_ptr<tarn::LogDirectory> directory = platform.open_log_directory();
    std::vector<std::string> names;
    status = tarn::usage_log_files(*directory, &names);
    for (const std::string& name : names) {
      // Stops at the first failure; when listing the files failed, no file is read.
      if (!status.is_ok()) break;
      files.emplace_back(name, std::string());
      status = directory->read(name, &files.back().second);
    }
    if (!status.is_ok()) {
      std::fprintf(stderr, "tarn: %s\n", status.message().c_str());
      return 1;
    }
  }
  // The third argument tells check_chain whether it was given the whole set of monthly files or a
  // single one.
  const tarn::ChainReport report = tarn::check_chain(key, files, file == nullptr);
  if (!report.intact) {
    std::printf("%s\n", report.problem.c_str());
    return 1;
  }
  std::printf("intact, %s entries\n", std::to_string(report.entries).c_str());
  // A note from the check is printed after "intact", in parentheses.
  if (!report.note.empty()) std::printf("(%s)\n", report.note.c_str());
  return 0;
}

}  // namespace tarn
