#include "report/use_table.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace tarn {
namespace {

// A lease's time in the window, for the row it counts in.
struct Held {
  std::size_t holder;
  int64_t start;
  int64_t end;
};

// One end of a lease's time for the sweep that finds the peak: +1 where it
// starts, -1 where it ends. At one instant the ends come first, so that a
// lease given back as another is granted is not counted as held with it.
struct Edge {
  std::size_t row;
  int64_t time;
  int step;

  bool operator<(const Edge& other) const {
    return std::tie(row, time, step) < std::tie(other.row, other.time, other.step);
  }
};

// The leases' times inside [from, now]: those that ended, those still open
// (up to now when the pool still holds them, else up to their last known
// expiry) and those the pool holds that the records never saw granted.
std::vector<Held> held_times(UseRecords& records, const std::vector<TokenRecord>& held,
                             int64_t from, int64_t now) {
  std::vector<Held> times;
  auto add = [&](std::size_t holder, int64_t start, int64_t end) {
    start = std::max(start, from);
    end = std::min(end, now);
    if (end >= start && end >= from) times.push_back({holder, start, end});
  };
  for (const EndedSpan& span : records.ended) add(span.holder, span.start, span.end);
  std::map<std::pair<std::string, int64_t>, const TokenRecord*> held_now;
  for (const TokenRecord& lease : held) held_now[{lease.token_id, lease.start_time}] = &lease;
  for (const OpenSpan& span : records.open) {
    const auto lease = held_now.find({span.token, span.start});
    if (lease != held_now.end()) {
      add(span.holder, span.start, now);
      held_now.erase(lease);
    } else {
      add(span.holder, span.start, span.until);
    }
  }
  for (const auto& unseen : held_now) {
    const TokenRecord& lease = *unseen.second;
    records.holders.push_back({lease.login, lease.computer, lease.ip, lease.app_version});
    add(records.holders.size() - 1, lease.start_time, now);
  }
  return times;
}

// The rows each holder counts in: its login's row and those of the groups
// whose members name it. Group rows come first, in the policy's order.
class RowsOfHolder {
 public:
  RowsOfHolder(const std::vector<HolderNames>& holders, const Policy* policy, UseTable& table) {
    const std::size_t groups = policy ? policy->groups.size() : 0;
    for (std::size_t g = 0; g < groups; ++g) {
      table.groups.push_back({policy->groups[g].name, policy->groups[g].line, 0, 0, 0});
    }
    std::unordered_map<std::string, std::size_t> login_rows;
    rows_.resize(holders.size());
    for (std::size_t h = 0; h < holders.size(); ++h) {
      const HolderNames& names = holders[h];
      TokenRecord record;
      record.login = names.login;
      record.computer = names.computer;
      record.ip = names.ip;
      record.app_version = names.version;
      const Holder holder(record);
      for (std::size_t g = 0; g < groups; ++g) {
        const std::vector<Member>& members = policy->groups[g].members;
        if (std::any_of(members.begin(), members.end(),
                        [&](const Member& m) { return m.matches(holder); })) {
          rows_[h].push_back(g);
        }
      }
      const auto row = login_rows.emplace(names.login, groups + login_rows.size()).first;
      rows_[h].push_back(row->second);
    }
    logins_.resize(login_rows.size());
    for (const auto& row : login_rows) logins_[row.second - groups].name = row.first;
  }

  const std::vector<std::size_t>& of(std::size_t holder) const { return rows_[holder]; }
  std::vector<UseRow>& logins() { return logins_; }

 private:
  std::vector<std::vector<std::size_t>> rows_;
  std::vector<UseRow> logins_;
};

// The most edges open at once, per row.
void sweep_peaks(std::vector<Edge>& edges, const std::vector<UseRow*>& rows) {
  std::sort(edges.begin(), edges.end());
  std::size_t row = rows.size();
  std::size_t level = 0;
  for (const Edge& edge : edges) {
    if (edge.row != row) {
      row = edge.row;
      level = 0;
    }
    level = edge.step > 0 ? level + 1 : level - 1;
    rows[row]->peak = std::max(rows[row]->peak, level);
  }
}

}  // namespace

UseTable use_table(UseRecords records, const std::shared_ptr<const Policy>& policy,
                   const std::vector<TokenRecord>& held, int64_t now) {
  UseTable table;
  table.from = now - LeaseSpans::kWindowSeconds;
  table.to = now;
  table.unreadable_lines = records.unreadable_lines;
  table.read_error = records.read_error;
  const std::vector<Held> times = held_times(records, held, table.from, now);

  RowsOfHolder rows_of(records.holders, policy.get(), table);
  std::vector<UseRow>& login_rows = rows_of.logins();
  std::vector<UseRow*> rows;
  for (UseRow& row : table.groups) rows.push_back(&row);
  for (UseRow& row : login_rows) rows.push_back(&row);
  std::vector<bool> used(rows.size(), false);

  std::vector<Edge> edges;
  edges.reserve(times.size() * 4);
  for (const Held& time : times) {
    for (std::size_t row : rows_of.of(time.holder)) {
      rows[row]->held_seconds += time.end - time.start;
      used[row] = true;
      // A lease held for less than a second was still held at once with
      // the others of that second.
      edges.push_back({row, time.start, 1});
      edges.push_back({row, std::max(time.end, time.start + 1), -1});
    }
  }
  for (const Refusal& refusal : records.refusals) {
    if (refusal.time < table.from || refusal.time > now) continue;
    for (std::size_t row : rows_of.of(refusal.holder)) {
      ++rows[row]->refused;
      used[row] = true;
    }
  }
  sweep_peaks(edges, rows);

  // Logins that held nothing and were refused nothing in the window (their
  // holder is only still remembered) are left out.
  const std::size_t groups = table.groups.size();
  for (std::size_t i = 0; i < login_rows.size(); ++i) {
    if (used[groups + i]) table.logins.push_back(std::move(login_rows[i]));
  }
  std::sort(table.logins.begin(), table.logins.end(), [](const UseRow& a, const UseRow& b) {
    return std::make_tuple(-a.held_seconds, -static_cast<int64_t>(a.peak), a.name) <
           std::make_tuple(-b.held_seconds, -static_cast<int64_t>(b.peak), b.name);
  });
  return table;
}

}  // namespace tarn
