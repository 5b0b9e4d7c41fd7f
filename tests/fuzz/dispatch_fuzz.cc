// Requests as they would arrive, one after another, read, classified and
// dispatched against a pool of 3 tokens whose clock moves between them. After
// every request: never more leases than tokens, one lease per token id, a
// grant renews itself, no client text reaches the status page unescaped, and
// the stored value loads back to the pool as it is. Requests are separated by
// the byte 0xFF in the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/recording_log.h"
#include "fuzz_check.h"
#include "http/dispatch.h"
#include "http/request_reader.h"
#include "pool/embedded_store.h"
#include "pool/message_coding.h"
#include "pool/pool.h"
#include "pool/state_codec.h"
#include "report/status_report.h"

namespace {

constexpr int32_t kTokens = 3;

struct Server {
  Server() : state(platform.open_state_store("pool")), store(*state, log), pool(store, platform) {
    FUZZ_CHECK(store.load().is_ok());
    tarn::PoolTerms terms;
    terms.token_count = kTokens;
    terms.maintenance_until = platform.now() + 86400;
    FUZZ_CHECK(pool.install_terms(terms).is_ok());
  }
  tarn::FakePlatform platform;
  RecordingLog log{dlib::LNONE.priority};
  std::unique_ptr<tarn::StateStore> state;
  tarn::EmbeddedStore store;
  tarn::Pool pool;
};

std::string dispatch(Server& server, const std::string& bytes) {
  std::istringstream in(bytes);
  dlib::incoming_things incoming("10.0.0.1", "127.0.0.1", 40000, 80);
  if (!tarn::read_request(in, incoming)) return std::string();
  tarn::ServiceContext service{server.pool, tarn::ServerInfo{}, server.log, server.platform};
  try {
    return tarn::dispatch_request(tarn::classify_request(incoming), service).body;
  } catch (const std::logic_error&) {
    return std::string();  // closed without a reply, as the server does
  }
}

bool is_grant(const std::string& reply) {
  return reply.size() > 20 && reply.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos;
}

void check_pool(Server& server) {
  tarn::PoolSnapshot pool;
  FUZZ_CHECK(server.pool.snapshot(&pool, false).is_ok());
  FUZZ_CHECK(pool.leases.size() <= static_cast<std::size_t>(kTokens));
  std::set<std::string> ids;
  for (const tarn::TokenRecord& lease : pool.leases) FUZZ_CHECK(ids.insert(lease.token_id).second);

  // Escaped client text adds no markup: the page has as many '<' as the page
  // of the same leases with every '<' in their texts taken out.
  tarn::PoolSnapshot defanged = pool;
  for (tarn::TokenRecord& lease : defanged.leases) {
    for (std::string* text : {&lease.login, &lease.computer, &lease.app_version}) {
      std::replace(text->begin(), text->end(), '<', 'x');
    }
  }
  const std::string page = tarn::status_page(tarn::ServerInfo{}, pool, server.platform);
  const std::string plain = tarn::status_page(tarn::ServerInfo{}, defanged, server.platform);
  FUZZ_CHECK(std::count(page.begin(), page.end(), '<') == std::count(plain.begin(), plain.end(), '<'));

  // Expiries reach the store with the next write; write now, then load.
  FUZZ_CHECK(server.store.save_state().is_ok());
  tarn::StoredState stored;
  FUZZ_CHECK(tarn::decode_state(server.platform.states.at("pool"), &stored));
  FUZZ_CHECK(stored.pool.leases.size() == pool.leases.size());
  for (std::size_t i = 0; i < pool.leases.size(); ++i) {
    FUZZ_CHECK(std::string(stored.pool.leases[i].token_id) == pool.leases[i].token_id);
    FUZZ_CHECK(stored.pool.leases[i].login == pool.leases[i].login);
    FUZZ_CHECK(stored.pool.leases[i].expire_time == pool.leases[i].expire_time);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Server server;
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t begin = 0;
  while (begin <= input.size()) {
    std::size_t end = input.find('\xff', begin);
    if (end == std::string::npos) end = input.size();
    const std::string request = input.substr(begin, end - begin);
    const std::string reply = dispatch(server, request);
    std::vector<std::string> fields;
    // What a client does with a grant: send it back unchanged. (A grant for
    // an empty token id can never be renewed; that is the protocol's rule.)
    if (is_grant(reply) && tarn::decode_message(reply, &fields) && fields.size() == 5 &&
        !fields[1].empty()) {
      FUZZ_CHECK(server.pool.renew_lease(reply).text == "OK");
    }
    check_pool(server);
    server.platform.clock.advance(static_cast<int64_t>(request.size()) * 37);
    begin = end + 1;
  }
  return 0;
}
