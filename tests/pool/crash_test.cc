// A server killed at any instant leaves a stored state that loads, with
// every grant and every renewal it had acknowledged. POSIX only: the child is forked and
// killed with SIGKILL while it grants tokens through the real state store.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "fakes/test_server.h"
#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

constexpr int kRounds = 20;
constexpr int kMaxGrantsPerRound = 1000000;

// In the child every ERROR means a save failed: the grant would be
// acknowledged without being stored, so the child gives up instead.
class ExitOnErrorLog : public tarn::Log {
 public:
  ExitOnErrorLog() : tarn::Log(dlib::LINFO.priority) {}
  void log(const char*, const dlib::log_level& level) override {
    if (level.priority >= dlib::LERROR.priority) ::_exit(3);
  }
};

std::string token_id(int round, int i) {
  char id[16];
  std::snprintf(id, sizeof id, "%02d%06d", round, i);
  return id;
}

// One short write to a pipe is atomic: a kill never leaves half a line.
void acknowledge(int ack_fd, const std::string& line) {
  if (::write(ack_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(5);
}

// Grants tokens as fast as it can, renewing every other one right after its
// grant, and writes "G <id>" for each acknowledged grant and "R <id>
// <expiry>" for each acknowledged renewal to `ack_fd` (the pool returned,
// so the change was stored).
[[noreturn]] void grant_until_killed(int round, int ack_fd) {
  tarn::PosixPlatform platform;
  ExitOnErrorLog log;
  TestServer data(platform, log);
  if (!data.core.open_status().is_ok()) ::_exit(6);
  tarn::PoolTerms terms;
  terms.token_count = kRounds * kMaxGrantsPerRound;
  if (!data.core.pool().install_terms(terms).is_ok()) ::_exit(7);
  for (int i = 0; i < kMaxGrantsPerRound; ++i) {
    const std::string id = token_id(round, i);
    const tarn::LeaseReply grant =
        data.core.pool().acquire_lease({id, "crash", "127.0.0.1", "pc", "1.0"});
    if (grant.outcome != tarn::LeaseOutcome::kGranted) ::_exit(4);
    acknowledge(ack_fd, "G " + id + "\n");
    if (i % 2 == 1) continue;
    const int64_t before = platform.now();
    if (data.core.pool().renew_lease(grant.text).outcome != tarn::LeaseOutcome::kRenewed) {
      ::_exit(8);
    }
    // The renewal read the clock between these two readings.
    const int64_t after = platform.now();
    acknowledge(ack_fd, "R " + id + " " + std::to_string(before) + " " +
                            std::to_string(after) + "\n");
  }
  ::_exit(0);
}

// The first line the child writes (at most 10 s), with its line end.
std::string read_first_line(int fd) {
  std::string line;
  char c;
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, 10000) > 0 && ::read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

TEST(CrashTest, KilledWhileGrantingLeavesALoadableStateWithEveryAcknowledgedGrant) {
  TempStateDir dir;
  ASSERT_FALSE(dir.root().empty());
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_us(0, 30000);

  std::set<std::string> acknowledged;
  std::map<std::string, std::pair<int64_t, int64_t>> renewed;  // id -> clock span of the renewal
  std::map<int, int> acknowledged_in_round;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ack[0]);
      grant_until_killed(round, ack[1]);
    }
    ::close(ack[1]);
    // Every other round waits for the first acknowledgement before the
    // random delay, so that a slow start (a sanitizer build on a busy
    // machine) still leaves kills in the middle of granting; the other
    // rounds may kill the child anywhere, its start included.
    std::string first;
    if (round % 2 == 0) first = read_first_line(ack[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string acks = first + read_all(ack[0]);
    ::close(ack[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself with status " << status;

    std::istringstream lines(acks);
    std::string kind, id;
    while (lines >> kind >> id) {
      if (kind == "G") {
        acknowledged.insert(id);
        ++acknowledged_in_round[round];
      } else {
        int64_t before = 0, after = 0;
        lines >> before >> after;
        renewed[id] = {before, after};
      }
    }

    RecordingLog log;
    tarn::PosixPlatform platform;
    TestServer loaded(platform, log);
    ASSERT_TRUE(loaded.core.open_status().is_ok()) << loaded.core.open_status().message();
    EXPECT_TRUE(log.messages.empty()) << "torn or damaged value: " << log.messages.front();
    tarn::PoolSnapshot pool;
    ASSERT_TRUE(loaded.core.pool().snapshot(&pool, false).is_ok());
    std::map<std::string, const TokenRecord*> stored;
    for (const TokenRecord& record : pool.leases) stored[record.token_id] = &record;
    for (const std::string& id : acknowledged) {
      EXPECT_TRUE(stored.count(id)) << "acknowledged grant " << id << " was lost";
    }
    for (const auto& renewal : renewed) {
      if (!stored.count(renewal.first)) continue;  // reported above
      const int64_t expiry = stored[renewal.first]->expire_time;
      EXPECT_GE(expiry, renewal.second.first + 900) << "renewal of " << renewal.first << " was lost";
      EXPECT_LE(expiry, renewal.second.second + 900) << "renewal of " << renewal.first << " was lost";
    }
    // Besides the acknowledged grants, a round can only have stored the one
    // grant that it saved but was killed before acknowledging: its next id.
    for (const TokenRecord& record : pool.leases) {
      if (acknowledged.count(record.token_id)) continue;
      const int of_round = std::stoi(std::string(record.token_id, 2));
      EXPECT_EQ(record.token_id, token_id(of_round, acknowledged_in_round[of_round]))
          << "stored grant " << record.token_id << " was never acknowledged";
    }
  }
  EXPECT_FALSE(acknowledged.empty()) << "no grant was ever acknowledged";
}

}  // namespace
}  // namespace tarn
