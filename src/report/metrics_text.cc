/*
 * Writes the server's figures as Prometheus text through a MetricsWriter, which gathers every line
 * in one string. Each family() call writes the HELP and TYPE lines and remembers the name that the
 * following sample() calls put in front of their lines, so samples must come right after their
 * family. The order is fixed: build info, the pool gauges, the lease counters from the usage
 * summary, the time gauges, then one HTTP sample per entry in `requests`.
 */
#include "report/metrics_text.h"

#include "report/version.h"

namespace tarn {
namespace {

// Appends one metric family; `samples` are its lines without the name,
// such as "{reason=\"pool_full\"} 4".
class MetricsWriter {
 public:
  void family(const char* name, const char* type, const char* help) {
    // Only the pointer is kept, so the name must outlive the samples that follow it; every call
    // here passes a string literal.
    name_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  void sample(const std::string& labels, const std::string& value) {
    text_ += name_;
    text_ += labels;
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  void sample(const std::string& labels, int64_t value) { sample(labels, std::to_string(value)); }
  void sample(const std::string& labels, uint64_t value) { sample(labels, std::to_string(value)); }

  // Moves the text out, leaving the writer's own string valid but unspecified; it is called once,
  // to return the page.
  std::string take() { return std::move(text_); }

 private:
  const char* name_ = "";
  std::string text_;
};

// Builds a set with one label: label("kind", "release") gives {kind="release"}.
std::string label(const char* name, const std::string& value) {
  return std::string("{") + name + "=\"" + value + "\"}";
}

}  // namespace

std::string metrics_text(const ServerInfo& server, const PoolSnapshot& pool,
                         const UsageSummary& usage, const std::vector<RequestCount>& requests,
                         int64_t now) {
  const UsageCounters& c = usage.counters;
  MetricsWriter out;
  out.family("tarn_build_info", "gauge", "TARN's version; always 1.");
  // The version is carried by the label; the sample's value is always 1.
  out.sample(label("version", kVersionNumber), int64_t{1});
  out.family("tarn_tokens_capacity", "gauge", "Tokens the pool may lease at once.");
  out.sample("", int64_t{pool.terms.token_count});
  out.family("tarn_tokens_in_use", "gauge", "Tokens leased now.");
  out.sample("", static_cast<uint64_t>(pool.in_use()));

  out.family("tarn_lease_grants_total", "counter", "Leases granted.");
  out.sample("", c.grants);
  out.family("tarn_lease_denials_total", "counter", "Lease requests refused, by reason.");
  out.sample(label("reason", "pool_full"), c.denials_pool_full);
  out.sample(label("reason", "wrong_version"), c.denials_wrong_version);
  out.sample(label("reason", "policy"), c.denials_policy);
  out.family("tarn_lease_renewals_total", "counter", "Leases renewed.");
  out.sample("", c.renewals);
  out.family("tarn_lease_renewals_refused_total", "counter",
             "Renewals refused because they named no live lease.");
  out.sample("", c.renewals_refused);
  out.family("tarn_lease_releases_total", "counter",
             "Leases ended before their time, by kind: given back by the holder (release), "
             "taken by an administrator (force_release), replaced by a new grant of the same "
             "token id (replace).");
  out.sample(label("kind", "release"), c.releases);
  out.sample(label("kind", "force_release"), c.force_releases);
  out.sample(label("kind", "replace"), c.replacements);
  out.family("tarn_lease_expiries_total", "counter", "Leases that ran out.");
  out.sample("", c.expiries);
  out.family("tarn_lease_counters_since_timestamp_seconds", "gauge",
             "Time of the first lease event the lease counters count (from the usage log, "
             "else since this start); 0 before the first.");
  out.sample("", usage.counted_since);

  out.family("tarn_maintenance_remaining_seconds", "gauge",
             "Seconds until the pool's maintenance date; below zero once it has passed.");
  // A signed difference: a maintenance date 1000 seconds ahead gives 1000, and one passed a day
  // ago gives -86400.
  out.sample("", pool.terms.maintenance_until - now);
  out.family("tarn_uptime_seconds", "gauge", "Seconds since the server started.");
  // Both times are seconds since 1970, so this is how long the server has been up at the time of
  // the call.
  out.sample("", now - server.started_at);

  out.family("tarn_http_requests_total", "counter",
             "HTTP requests since the server started, by kind.");
  // Samples follow the order of `requests`. An empty list leaves this family with only its HELP
  // and TYPE lines.
  for (const RequestCount& request : requests) out.sample(label("kind", request.kind), request.count);
  return out.take();
}

}  // namespace tarn
