/*
 * Turns the etcd command-line options into secrets that are read and checked. EtcdOptions::take
 * collects the raw option values while the arguments are scanned. read_etcd_options then checks
 * that paired options come together, reads each named file under a size cap and tests PEM markers
 * and UTF-8 text. It fills the caller's secrets only after every step passes, so a failure leaves
 * them as they were.
 */
#include "host/etcd_options.h"

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace tarn {
namespace {

// Certificates, keys and passwords are small; a larger file is a mistake.
constexpr std::size_t kMaxFileBytes = 1 << 20;

bool read_file(const char* option, const char* path, std::string* text, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = std::string(option) + " " + path + ": the file cannot be read";
    return false;
  }
  std::string read;
  char buffer[4096];
  // The loop also runs for the final short chunk, where read() fails but gcount() still counts its
  // bytes. The cap is checked after each 4096-byte append, so a file is refused as soon as it
  // passes 1 MB, without reading the rest.
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
    read.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (read.size() > kMaxFileBytes) {
      *error = std::string(option) + " " + path + ": the file is larger than 1 MB";
      return false;
    }
  }
  *text = std::move(read);
  return true;
}

// A PEM file that holds a block of `kind` ("CERTIFICATE", "PRIVATE KEY").
bool read_pem(const char* option, const char* path, const char* kind, std::string* text,
              std::string* error) {
  if (!read_file(option, path, text, error)) return false;
  // This is a presence test, not a parse: the BEGIN marker and the kind may appear anywhere in the
  // text.
  if (text->find("-----BEGIN") == std::string::npos || text->find(kind) == std::string::npos) {
    *error = std::string(option) + " " + path + ": not a PEM file with a " + kind;
    return false;
  }
  return true;
}

// The password: the file's first line, or standard input's with "-".
bool read_password(const char* path, std::string* password, std::string* error) {
  std::string text;
  if (std::strcmp(path, "-") == 0) {
    // With "-", only one line is read from standard input; input that has ended leaves text empty,
    // and an empty text is refused below.
    std::getline(std::cin, text);
  } else if (!read_file("--etcd-password-file", path, &text, error)) {
    return false;
  }
  // Keeps only the first line and drops a trailing carriage return, so "secret\r\nmore" gives
  // "secret".
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    *error = std::string("--etcd-password-file ") + path + ": no password in it";
    return false;
  }
  *password = std::move(text);
  return true;
}

// etcd takes names and passwords as JSON text, which is UTF-8.
bool is_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

bool EtcdOptions::take(int argc, char** argv, int* i) {
  const struct {
    const char* name;
    const char** value;
  } options[] = {{"--etcd-ca", &ca},
                 {"--etcd-cert", &cert},
                 {"--etcd-key", &key},
                 {"--etcd-user", &user},
                 {"--etcd-password-file", &password_file}};
  for (const auto& option : options) {
    // An option given last, with no value after it, is not taken, so the caller treats it as
    // unknown; a repeated option overwrites the earlier value.
    if (std::strcmp(argv[*i], option.name) == 0 && *i + 1 < argc) {
      *option.value = argv[++*i];
      return true;
    }
  }
  return false;
}

bool read_etcd_options(const EtcdOptions& options, EtcdSecrets* secrets,
                       std::string* error) {
  // Negating each pointer turns it into an absent flag, so this is true exactly when one of the
  // pair is given without the other.
  if (!options.cert != !options.key) {
    *error = "--etcd-cert and --etcd-key go together: the client certificate and its key";
    return false;
  }
  if (!options.user != !options.password_file) {
    *error = "--etcd-user and --etcd-password-file go together";
    return false;
  }
  EtcdSecrets read;
  if (options.ca && !read_pem("--etcd-ca", options.ca, "CERTIFICATE", &read.tls.ca_pem, error)) {
    return false;
  }
  // The pairing check above guarantees that key is set whenever cert is, so the key is read only
  // alongside the certificate.
  if (options.cert &&
      (!read_pem("--etcd-cert", options.cert, "CERTIFICATE", &read.tls.cert_pem, error) ||
       !read_pem("--etcd-key", options.key, "PRIVATE KEY", &read.tls.key_pem, error))) {
    return false;
  }
  if (options.user) {
    read.user = options.user;
    if (read.user.empty() || !is_utf8(read.user)) {
      *error = "--etcd-user: a user name is UTF-8 text, not empty";
      return false;
    }
    if (!read_password(options.password_file, &read.password, error)) return false;
    if (!is_utf8(read.password)) {
      *error = "--etcd-password-file: the password is not UTF-8 text";
      return false;
    }
  }
  *secrets = std::move(read);
  return true;
}

}  // namespace tarn
