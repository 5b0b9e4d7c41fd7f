// A full disk under the real file store: nothing is granted or renewed that
// is not stored, the ERROR entry says where and why, and once space is back
// the stored pool holds exactly what was acknowledged. POSIX only; needs the
// right to mount a small tmpfs (root), and is skipped without it.
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "fakes/test_server.h"
#include "platform/posix/posix_platform.h"

namespace tarn {
namespace {

// A 64 KiB tmpfs mounted on a fresh directory for as long as it lives.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::string& dir) : dir_(dir) {
    ::mkdir(dir.c_str(), 0700);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Fills the file system of `path` to the last byte.
void fill(const std::string& path) {
  std::ofstream filler(path, std::ios::binary);
  const std::string block(4096, 'x');
  while (filler.write(block.data(), block.size())) {
  }
  filler.clear();
  for (int i = 0; i < 4096 && filler.put('x'); ++i) {
  }
}

TEST(FullDiskTest, NothingIsAcknowledgedThatIsNotStored) {
  TempStateDir dir;
  const std::string state_dir = dir.root() + "/small";
  SmallTmpfs tmpfs(state_dir);
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  dir.point_at(state_dir);

  tarn::PosixPlatform platform;
  RecordingLog log;
  {
    TestServer data(platform, log);
    ASSERT_TRUE(data.core.open_status().is_ok()) << data.core.open_status().message();
    tarn::PoolTerms terms;
    terms.token_count = 10;
    ASSERT_TRUE(data.core.pool().install_terms(terms).is_ok());
    const tarn::LeaseReply kept = data.core.pool().acquire_lease({"kept", "l", "ip", "pc", "1"});
    ASSERT_EQ(kept.outcome, tarn::LeaseOutcome::kGranted);

    fill(state_dir + "/filler");
    for (const char* id : {"a", "b", "c"}) {
      EXPECT_EQ(data.core.pool().acquire_lease({id, "l", "ip", "pc", "1"}).outcome,
                tarn::LeaseOutcome::kNotStored);
    }
    EXPECT_EQ(data.core.pool().renew_lease(kept.text).outcome, tarn::LeaseOutcome::kNotStored);
    ASSERT_FALSE(log.messages.empty());
    EXPECT_NE(log.messages.back().find(state_dir), std::string::npos) << log.messages.back();
    EXPECT_NE(log.messages.back().find("No space left on device"), std::string::npos)
        << log.messages.back();

    ASSERT_EQ(::unlink((state_dir + "/filler").c_str()), 0);
    EXPECT_EQ(data.core.pool().acquire_lease({"after", "l", "ip", "pc", "1"}).outcome,
              tarn::LeaseOutcome::kGranted);
  }

  TestServer reloaded(platform, log);
  tarn::PoolSnapshot pool;
  ASSERT_TRUE(reloaded.core.pool().snapshot(&pool, false).is_ok());
  ASSERT_EQ(pool.leases.size(), 2u);
  EXPECT_STREQ(pool.leases[0].token_id, "kept");
  EXPECT_EQ(pool.leases[0].expire_time - pool.leases[0].start_time, 7200)
      << "the unstored renewal was undone";
  EXPECT_STREQ(pool.leases[1].token_id, "after");
}

}  // namespace
}  // namespace tarn
