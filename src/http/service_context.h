// ServiceContext: what the front end serves from. The pool answers the token
// requests; the server facts and the platform's clock make the status page;
// the log takes one line per request; the gate (when set) admits the
// administrator requests, which are not served without it. The usage history,
// the lease spans and the request tally feed the operator's views; without them those views
// show the present only. The cause log (when set) tells the operator why
// requests go unanswered.
#pragma once

#include "http/admin_gate.h"
#include "log/cause_log.h"
#include "log/log.h"
#include "platform/platform.h"
#include "pool/pool.h"
#include "report/lease_spans.h"
#include "report/server_info.h"
#include "report/usage_history.h"

namespace tarn {

class RequestTally;
class PolicyKeeper;

struct ServiceContext {
  Pool& pool;
  ServerInfo server;
  Log& log;
  Platform& platform;
  AdminGate* admin = nullptr;
  const UsageHistory* history = nullptr;
  const LeaseSpans* spans = nullptr;  // who held the tokens lately; without it, nobody
  RequestTally* requests = nullptr;
  PolicyKeeper* policy = nullptr;  // takes a new policy; without it none is taken
  CauseLog* causes = nullptr;
};

}  // namespace tarn
