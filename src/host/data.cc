#include "host/data.h"

#include "host/lower_case.h"
#include "host/messages.h"
#include "http/web_server.h"

Data::Data(std::string state_key_id_text, std::string second, tarn::Platform& platform,
           tarn::Log& log)
    : platform_(platform), log_(log) {
  if (!second.empty()) second_text = lower_case(std::move(second));
  if (!state_key_id_text.empty()) {
    state_key_id = lower_case(std::move(state_key_id_text));
    for (char& c : state_key_id) {
      if (c == ' ') c = '_';
    }
  }
  started_at = platform_.now();
  token_count = 0;
  port = -1;
  state_flag = false;
  load_state();
}

Data::~Data() = default;

std::unique_ptr<tarn::web_server> Data::start_server() {
  auto server = std::make_unique<tarn::web_server>(*this);
  server->set_listening_port(port);
  if (host_address != kAnyAddress) server->set_listening_ip(host_address);
  try {
    server->start_async();
  } catch (const dlib::socket_error& e) {
    log_.error("%s\n%s\n%s", messages::kStartFailureHeading, e.what(),
               messages::kStartFailureHint);
    return nullptr;
  }
  return server;
}

std::ptrdiff_t Data::find_token(const std::string& token_id) const {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (token_id == tokens[i].token_id) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

int32_t Data::remaining() const {
  // 32-bit arithmetic: below zero when the capacity was lowered under the count in use.
  return static_cast<int32_t>(static_cast<uint32_t>(token_count) -
                              static_cast<uint32_t>(tokens.size()));
}

void Data::remove_token(std::size_t position) {
  tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(position));
}
