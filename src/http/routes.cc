// The route table. Its order is the order of RequestKind, which is the order
// of the request counts in the metrics; the log texts carry no request data
// except the path of an unsupported request.
#include "http/route.h"

#include "http/answers.h"

namespace tarn {
namespace {

using K = RequestKind;
using M = PathMatch;
using F = RequestFields;
using L = LogLevel;

constexpr const char* kAnyMethod = nullptr;
// Whether the reply is a view of the whole pool or its history.
constexpr bool kView = true;
constexpr bool kSmall = false;

constexpr std::array<Route, kRequestKindCount> kRoutes = {{
    {K::StatusPage, M::kExact, "/", kAnyMethod, F::kNone, "status_page", L::kInfo,
     "Status page requested.", kView, answer_status_page},
    {K::Probe, M::kExact, "/tarn/ping", kAnyMethod, F::kNone, "probe", L::kInfo,
     "Probe answered.", kSmall, answer_probe},
    {K::Renew, M::kService, nullptr, "PUT", F::kPathTail, "renew", L::kInfo,
     "Token renewal requested.", kSmall, answer_renewal},
    {K::Acquire, M::kService, nullptr, "POST", F::kLeaseForm, "acquire",
     L::kInfo, "Token requested.", kSmall, answer_acquisition},
    // The grant text is read from the path as a renewal text is; the usage
    // log names the address the release came from.
    {K::Release, M::kService, nullptr, "DELETE", F::kPathTailAndAddress, "release",
     L::kInfo, "Token release requested.", kSmall, answer_release},
    // The administrator requests log what they did, not that they came.
    {K::AdminRelease, M::kExact, "/admin/release", "POST", F::kAdminForm, "admin_release",
     L::kNone, nullptr, kSmall, answer_admin_release},
    {K::AdminLeases, M::kExact, "/admin/leases", "GET", F::kAdminKey, "admin_leases", L::kNone,
     nullptr, kView, answer_admin_leases},
    {K::Unsupported, M::kUnderPrefix, nullptr, kAnyMethod, F::kWholePath, "unsupported",
     L::kWarning, "Unsupported token service request: ", kSmall, answer_nothing},
    {K::Ignored, M::kAnyOther, nullptr, kAnyMethod, F::kNone, "ignored", L::kNone, nullptr,
     kSmall, answer_nothing},
    // Read-only views that monitoring polls: counted, not logged.
    {K::StatusJson, M::kExact, "/api/v1/status", "GET", F::kNone, "status_json", L::kNone,
     nullptr, kView, answer_status_json},
    {K::Metrics, M::kExact, "/metrics", "GET", F::kNone, "metrics", L::kNone, nullptr,
     kView, answer_metrics},
    {K::Dashboard, M::kExact, "/dashboard", "GET", F::kNone, "dashboard", L::kNone, nullptr,
     kView, answer_dashboard},
    // The body is the policy's text; the answer logs the change.
    {K::AdminPolicy, M::kExact, "/admin/policy", "PUT", F::kAdminKey, "admin_policy", L::kNone,
     nullptr, kSmall, answer_admin_policy},
    // The body is a pool definition file; the answer logs the change.
    {K::AdminPool, M::kExact, "/admin/pool", "PUT", F::kAdminKey, "admin_pool", L::kNone,
     nullptr, kSmall, answer_admin_pool},
    // Public as the dashboard that shows the same table.
    {K::UsageJson, M::kExact, "/api/v1/usage", "GET", F::kNone, "usage_json", L::kNone, nullptr,
     kView, answer_usage_json},
}};

constexpr bool in_kind_order() {
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    if (static_cast<std::size_t>(kRoutes[i].kind) != i) return false;
  }
  return true;
}
static_assert(in_kind_order(), "one route per RequestKind, in the kinds' order");

}  // namespace

const std::array<Route, kRequestKindCount>& routes() { return kRoutes; }

}  // namespace tarn
