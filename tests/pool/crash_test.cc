// A server killed at any instant leaves a stored state that loads, with
// every grant it had acknowledged. POSIX only: the child is forked and
// killed with SIGKILL while it grants tokens through the real state store.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "host/data.h"
#include "platform/posix/posix_platform.h"
#include "pool/state_value.h"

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

// Grants tokens as fast as it can and writes the id of each acknowledged
// grant (acquire_lease returned, so the state was saved) to `ack_fd`.
[[noreturn]] void grant_until_killed(int round, int ack_fd) {
  tarn::PosixPlatform platform;
  ExitOnErrorLog log;
  Data data(kStateKeyIdText, "", platform, log);
  data.token_count = kRounds * kMaxGrantsPerRound;
  for (int i = 0; i < kMaxGrantsPerRound; ++i) {
    const std::string id = token_id(round, i);
    const int64_t now = platform.now();
    std::string grant;
    auto lock = data.lock_pool();
    if (!data.acquire_lease(TokenRecord(4, 0, id, 2, "crash", "127.0.0.1", now, now + 7200,
                                        "pc", "1.0"),
                            grant)) {
      ::_exit(4);
    }
    // One short write to a pipe is atomic: a kill never leaves half an id.
    const std::string line = id + "\n";
    if (::write(ack_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ::_exit(5);
    }
  }
  ::_exit(0);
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
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string acks = read_all(ack[0]);
    ::close(ack[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child ended by itself with status " << status;

    for (std::size_t begin = 0, end; (end = acks.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      acknowledged.insert(acks.substr(begin, end - begin));
      ++acknowledged_in_round[round];
    }

    tarn::PosixPlatform platform;
    std::string value;
    std::string text;
    if (acknowledged.empty() && platform.read_state("tarn_token_pool", &value).is_not_found()) {
      continue;  // killed before its first save
    }
    ASSERT_TRUE(platform.read_state("tarn_token_pool", &value).is_ok());
    ASSERT_TRUE(tarn::unframe_state_value(value, &text)) << "torn or damaged value";

    RecordingLog log;
    Data loaded(kStateKeyIdText, "", platform, log);
    for (const std::string& id : acknowledged) {
      EXPECT_GE(loaded.find_token(id), 0) << "acknowledged grant " << id << " was lost";
    }
    // Besides the acknowledged grants, a round can only have stored the one
    // grant that it saved but was killed before acknowledging: its next id.
    for (const TokenRecord& record : loaded.tokens) {
      if (acknowledged.count(record.token_id)) continue;
      const int of_round = std::stoi(std::string(record.token_id, 2));
      EXPECT_EQ(record.token_id, token_id(of_round, acknowledged_in_round[of_round]))
          << "stored grant " << record.token_id << " was never acknowledged";
    }
  }
  EXPECT_FALSE(acknowledged.empty()) << "no grant was ever acknowledged";
}

}  // namespace
