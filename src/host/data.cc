#include "host/data.h"

#include "host/guidance.h"
#include "host/lower_case.h"
#include "host/messages.h"
#include "host/secrets.h"
#include "host/store_choice.h"
#include "http/web_server.h"
#include "report/status_report.h"
#include "usage/usage_chain.h"
#include "store/open_etcd_store.h"


Data::Data(std::string state_key_id_text, std::string second, tarn::Platform& platform,
           tarn::Log& log)
    : platform_(platform), log_(log) {
  if (!second.empty()) second_text = lower_case(std::move(second));
  if (!state_key_id_text.empty()) state_key_id = state_key_id_of(std::move(state_key_id_text));
  started_at = platform_.now();
  state_store_ = platform_.open_state_store(state_key_id);
  store_ = std::make_unique<tarn::EmbeddedStore>(*state_store_, log_);
  tarn::Status chosen = read_store_choice(platform_, state_key_id, &store_address_);
  if (chosen.is_ok() && store_address_.etcd) {
    chosen = tarn::open_etcd_store(store_address_, platform_, log_, &shared_store_);
  }
  pool_ = std::make_unique<tarn::Pool>(shared_store_ ? *shared_store_ : *store_, platform_);
  collisions_ = std::make_unique<TokenIdCollisions>(log_);
  pool_->add_observer(collisions_.get());

  // A cluster that refuses this server's certificate or user stops the start
  // with the reason, before anything is claimed or written; one that does
  // not answer yet is waited for while serving, as when it fails later.
  if (chosen.is_ok() && shared_store_) {
    const tarn::Status access = tarn::check_etcd_access(
        store_address_, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!access.is_ok() && !access.is_unavailable()) {
      open_status_ = access;
      store_->refuse_writes(open_status_);
      return;
    }
  }
  // Claimed before it is read: a second server never even loads the state.
  open_status_ = state_store_->claim();
  if (!open_status_.is_ok()) {
    store_->refuse_writes(open_status_);
    return;
  }
  open_status_ = store_->load();
  const auto listening = store_->listening();
  port = listening.first;
  host_address = listening.second;
  if (open_status_.is_ok()) open_status_ = chosen;
}

Data::~Data() {
  // A store that sweeps on its own tells the observers (the usage log, the
  // history) of expiries: it stops before they go.
  if (pool_) (shared_store_ ? *shared_store_ : *store_).set_sweep({});
  if (!usage_log_) return;
  tarn::PoolSnapshot pool;
  pool_->snapshot(&pool, false);
  usage_log_->server_stopped(pool.terms, pool.in_use());
}

tarn::ServiceContext Data::service_context(tarn::Log& log) {
  // The history is read before the usage log writes its start entry.
  read_usage_history();
  tarn::ServiceContext context{*pool_, server_info(), log, platform_};
  context.history = &history_;
  if (!serving_prepared_ && open_status_.is_ok()) {
    serving_prepared_ = true;
    if (shared_store_ &&
        tarn::open_etcd_history(store_address_, &pool_history_).is_ok()) {
      shared_history_ = std::make_unique<tarn::SharedHistory>(*pool_history_, log_);
      pool_->add_observer(shared_history_.get());
      history_.share(shared_history_.get());
    }
    std::string secret, key;
    tarn::Status status = obtain_secret(*state_store_, kUsageSecretName, &secret);
    if (status.is_ok() && !tarn::from_hex(secret, &key)) {
      status = tarn::Status::io_error("the usage log secret is not hex text");
    }
    if (status.is_ok()) {
      usage_log_ = std::make_unique<tarn::UsageLog>(platform_.open_log_directory(), key, log_,
                                                    platform_);
      tarn::PoolSnapshot pool;
      pool_->snapshot(&pool, false);
      // The usage log stays each server's own; in a shared pool its start and
      // stop entries say which server it is.
      if (shared_store_) {
        usage_log_->set_server(platform_.host_name() + ":" + std::to_string(port));
      }
      usage_log_->server_started(pool.terms, pool.in_use());
      pool_->add_observer(usage_log_.get());
    } else {
      log_.error("The usage log is off: %s", status.message().c_str());
    }
    status = obtain_secret(*state_store_, kAdminKeyName, &secret);
    if (status.is_ok()) {
      admin_gate_ = std::make_unique<tarn::AdminGate>(secret);
    } else {
      log_.error("The administrator requests are off: %s", status.message().c_str());
    }
  }
  context.admin = admin_gate_.get();
  return context;
}

tarn::ServerInfo Data::server_info() const {
  return {started_at, port, host_address, second_text};
}

void Data::read_usage_history() {
  if (history_read_) return;
  history_read_ = true;
  std::size_t read = 0, skipped = 0;
  const tarn::Status status = tarn::read_usage_log(
      *platform_.open_log_directory(), [this](const tarn::UsageLine& line) { history_.add(line); }, &read, &skipped);
  if (!status.is_ok()) log_.warn("%s; the usage charts and counters miss its entries.",
                                 status.message().c_str());
  // Attached after the log is read, so that the history stays in order.
  pool_->add_observer(&history_);
}

std::unique_ptr<tarn::web_server> Data::start_server() {
  auto server = std::make_unique<tarn::web_server>(service_context(log_));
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

bool Data::save_state() { return store_->save_listening(port, host_address).is_ok(); }

bool Data::delete_state() {
  const bool removed = store_->remove().is_ok();
  return write_store_choice(platform_, state_key_id, tarn::StoreAddress()).is_ok() && removed;
}

void Data::print_status() {
  tarn::PoolSnapshot pool;
  // The console report shows the terms only; a pool that cannot be read
  // shows empty terms rather than no report at all.
  pool_->snapshot(&pool, false);
  ::print_status(platform_.console(), server_info(), pool.terms, platform_);
}

void Data::warn_if_no_pool(tarn::Log& log) {
  tarn::PoolSnapshot pool;
  if (pool_->snapshot(&pool, false).is_ok() && !tarn::holds_pool(pool.terms)) {
    log.warn("%s", no_pool_line().c_str());
  }
}
