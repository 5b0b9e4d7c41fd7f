#include "host/serving_core.h"

#include <chrono>
#include <exception>

#include "host/guidance.h"
#include "host/lower_case.h"
#include "host/secrets.h"
#include "http/web_server.h"
#include "report/status_report.h"
#include "store/store_registry.h"
#include "usage/usage_chain.h"

namespace tarn {
namespace {

// How long the start waits for the chosen store to say whether this server
// may use it.
constexpr auto kAccessCheckTime = std::chrono::seconds(10);

}  // namespace

ServingCore::ServingCore(LocalState& local, Platform& platform, Log& log,
                         const std::string& second_text)
    : local_(local),
      platform_(platform),
      log_(log),
      started_at_(platform.now()),
      second_text_(lower_case(second_text)) {
  open_status_ = built_in_stores().open(local_.store_address(), platform_, log_, &chosen_store_);
  if (open_status_.is_ok() && local_.open_status().is_ok() && chosen_store_) {
    const Status access =
        chosen_store_->check_access(std::chrono::steady_clock::now() + kAccessCheckTime);
    if (!access.is_unavailable()) open_status_ = access;
  }
  pool_ = std::make_unique<Pool>(chosen_store_ ? *chosen_store_ : local_.embedded_store(),
                                 platform_);
  policy_keeper_ = std::make_unique<PolicyKeeper>(
      local_.state_store(), chosen_store_ ? *chosen_store_ : local_.embedded_store(), *pool_, log_);
  collisions_ = std::make_unique<TokenIdCollisions>(log_);
  pool_->add_observer(collisions_.get());
}

ServingCore::~ServingCore() {
  server_.reset();
  // A store that sweeps on its own tells the observers (the usage log, the
  // history) of expiries: it stops before they go.
  if (pool_) (chosen_store_ ? *chosen_store_ : local_.embedded_store()).set_sweep({});
  if (!usage_log_) return;
  const PoolSnapshot pool = unswept_pool();
  usage_log_->server_stopped(pool.terms, pool.in_use());
}

const Status& ServingCore::open_status() const {
  return local_.open_status().is_ok() ? open_status_ : local_.open_status();
}

Status ServingCore::start(Log& log) {
  auto server = std::make_unique<web_server>(service_context(log));
  try {
    server->set_listening_port(local_.port());
    if (local_.address() != kAnyAddress) server->set_listening_ip(local_.address());
    server->start_async();
  } catch (const std::exception& e) {
    // dlib's socket_error when the port cannot be bound; nothing else the
    // library raises may end the thread that starts the server.
    return Status::io_error(e.what());
  }
  server_ = std::move(server);
  return Status::ok();
}

void ServingCore::stop() { server_.reset(); }

ServiceContext ServingCore::service_context(Log& log) {
  // The history is read before the usage log writes its start entry.
  read_usage_history();
  ServiceContext context{*pool_, server_info(), log, platform_};
  context.history = &history_;
  context.spans = &spans_;
  prepare_serving();
  context.admin = admin_gate_.get();
  context.policy = policy_keeper_.get();
  return context;
}

void ServingCore::prepare_serving() {
  if (serving_prepared_ || !open_status().is_ok()) return;
  serving_prepared_ = true;
  // The administrator's policy is in force from the first request on.
  policy_keeper_->load();
  std::string secret, key;
  Status status = obtain_secret(local_.state_store(), kUsageSecretName, &secret);
  if (status.is_ok() && !from_hex(secret, &key)) {
    status = Status::corruption("the usage log secret is not hex text");
  }
  share_history();
  if (status.is_ok()) {
    usage_log_ = std::make_unique<UsageLog>(platform_.open_log_directory(), key, log_, platform_);
    // The usage log stays each server's own; in a pool that several servers
    // serve, its start and stop entries say which server wrote it.
    if (pool_history_) {
      usage_log_->set_server(platform_.host_name() + ":" + std::to_string(local_.port()));
    }
    const PoolSnapshot pool = unswept_pool();
    usage_log_->server_started(pool.terms, pool.in_use());
    pool_->add_observer(usage_log_.get());
  } else {
    log_.error("The usage log is off: %s", status.message().c_str());
  }
  status = obtain_secret(local_.state_store(), kAdminKeyName, &secret);
  if (status.is_ok()) {
    admin_gate_ = std::make_unique<AdminGate>(secret);
  } else {
    log_.error("The administrator requests are off: %s", status.message().c_str());
  }
}

void ServingCore::share_history() {
  if (chosen_store_) pool_history_ = chosen_store_->open_history();
  if (!pool_history_) return;
  shared_history_ = std::make_unique<SharedHistory>(*pool_history_, log_);
  pool_->add_observer(shared_history_.get());
  history_.share(shared_history_.get());
}

void ServingCore::flush_usage_log() {
  if (usage_log_) usage_log_->flush();
}

ServerInfo ServingCore::server_info() const {
  return {started_at_, local_.port(), local_.address(), second_text_};
}

void ServingCore::read_usage_history() {
  if (history_read_) return;
  history_read_ = true;
  std::size_t read = 0, skipped = 0;
  const Status status = read_usage_log(
      *platform_.open_log_directory(),
      [this](const UsageLine& line) {
        history_.add(line);
        spans_.add(line);
      },
      &read, &skipped);
  if (!status.is_ok()) {
    log_.warn("%s; the usage charts, counters and table miss its entries.",
              status.message().c_str());
  }
  spans_.note_read(status, skipped);
  // Attached after the log is read, so that the history stays in order.
  pool_->add_observer(&history_);
  pool_->add_observer(&spans_);
}

PoolSnapshot ServingCore::unswept_pool() {
  PoolSnapshot pool;
  if (!pool_->snapshot(&pool, false).is_ok()) return PoolSnapshot();
  return pool;
}

void ServingCore::print_status() {
  // The console report shows the terms only.
  tarn::print_status(platform_.console(), server_info(), unswept_pool().terms, platform_);
}

void ServingCore::warn_if_no_pool(Log& log) {
  PoolSnapshot pool;
  if (pool_->snapshot(&pool, false).is_ok() && !holds_pool(pool.terms)) {
    log.warn("%s", no_pool_line().c_str());
  }
}

}  // namespace tarn
