#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "platform/posix/posix_platform.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class PosixStateStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.root().empty()); }

  // Each call opens the store anew, in the directory the test points at now.
  tarn::Status write(const std::string& key, const std::string& value) {
    return platform.open_state_store(key)->write(value);
  }
  tarn::Status read(const std::string& key, std::string* value) {
    return platform.open_state_store(key)->read(value);
  }
  tarn::Status remove(const std::string& key) { return platform.open_state_store(key)->remove(); }

  TempStateDir dir;
  tarn::PosixPlatform platform;
};

TEST_F(PosixStateStoreTest, MissingDirectoryIsCreatedOwnerOnlyAndValueKeptByteForByte) {
  const std::string state_dir = dir.root() + "/var/lib/tarn";
  dir.point_at(state_dir);
  const std::string value("A\x20\0\xff|\n\0", 8);
  ASSERT_TRUE(write("pool", value).is_ok());

  struct stat info;
  ASSERT_EQ(::stat(state_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((state_dir + "/pool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 8);

  std::string read_back;
  ASSERT_TRUE(read("pool", &read_back).is_ok());
  EXPECT_EQ(read_back, value);
}

// The new value replaces the file as a whole: a reader that opened the old
// file still reads the old value to its end, and no temporary file is left.
TEST_F(PosixStateStoreTest, WriteReplacesTheFileAtomically) {
  ASSERT_TRUE(write("pool", std::string(100000, 'o')).is_ok());
  std::ifstream old_reader(dir.root() + "/pool", std::ios::binary);
  ASSERT_TRUE(old_reader);

  ASSERT_TRUE(write("pool", "new").is_ok());
  const std::string old_content((std::istreambuf_iterator<char>(old_reader)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(old_content, std::string(100000, 'o'));
  std::string now;
  ASSERT_TRUE(read("pool", &now).is_ok());
  EXPECT_EQ(now, "new");
  EXPECT_EQ(names_in(dir.root()), std::vector<std::string>{"pool"});
}

TEST_F(PosixStateStoreTest, AbsentValueIsNotFoundForReadAndDelete) {
  std::string value = "kept";
  EXPECT_TRUE(read("pool", &value).is_not_found());
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(remove("pool").is_not_found());

  ASSERT_TRUE(write("pool", "v").is_ok());
  EXPECT_TRUE(remove("pool").is_ok());
  EXPECT_TRUE(read("pool", &value).is_not_found());
  EXPECT_TRUE(names_in(dir.root()).empty());
}

TEST_F(PosixStateStoreTest, KeyIdsThatWouldLeaveTheDirectoryAreRefused) {
  for (const char* key : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(write(key, "v").is_ok());
    std::string value;
    EXPECT_FALSE(read(key, &value).is_ok());
  }
  EXPECT_TRUE(names_in(dir.root()).empty());
  EXPECT_FALSE(fs::exists(fs::path(dir.root()).parent_path() / "escape"));
}

// A state directory that cannot be written makes every write fail, and the
// value stored before is still what loads. Root may write anywhere, so the
// directory is made unusable by putting a file where it should be.
TEST_F(PosixStateStoreTest, UnwritableDirectoryMakesWritesFail) {
  ASSERT_TRUE(write("pool", "stored before").is_ok());
  const std::string blocker = dir.root() + "/blocker";
  std::ofstream(blocker) << "a file, not a directory";
  struct Case {
    const char* name;
    std::string dir;
    bool only_without_root;
  };
  const Case cases[] = {
      {"the state directory is a file", blocker, false},
      {"a parent of the state directory is a file", blocker + "/tarn", false},
      {"the state directory is read-only", dir.root() + "/read-only", true},
  };
  ::mkdir((dir.root() + "/read-only").c_str(), 0500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.only_without_root && ::geteuid() == 0) continue;
    dir.point_at(c.dir);
    const tarn::Status status = write("pool", "new");
    EXPECT_FALSE(status.is_ok());
    EXPECT_NE(status.message().find(dir.root()), std::string::npos) << status.message();
  }
  dir.point_at(dir.root());
  std::string value;
  ASSERT_TRUE(read("pool", &value).is_ok());
  EXPECT_EQ(value, "stored before");
}

// One server per state directory: a second claim is refused and names the
// holder, even under another key; the claim is gone with the store that held
// it. Temporary files that a killed writer left behind are removed by the
// next claim.
TEST_F(PosixStateStoreTest, ClaimIsExclusiveNamesTheHolderAndClearsLeftovers) {
  std::ofstream(dir.root() + "/.pool.a1B2c3") << "half a value";
  std::ofstream(dir.root() + "/.other.a1B2c3") << "not ours";
  auto first = platform.open_state_store("pool");
  ASSERT_TRUE(first->claim().is_ok());
  EXPECT_FALSE(fs::exists(dir.root() + "/.pool.a1B2c3"));
  EXPECT_TRUE(fs::exists(dir.root() + "/.other.a1B2c3"));

  auto second = platform.open_state_store("pool");
  const tarn::Status refused = second->claim();
  ASSERT_FALSE(refused.is_ok());
  EXPECT_NE(refused.message().find("pid " + std::to_string(::getpid())), std::string::npos)
      << refused.message();
  EXPECT_FALSE(platform.open_state_store("other")->claim().is_ok()) << "the directory is held";

  first.reset();
  EXPECT_TRUE(second->claim().is_ok());
}

// The claim does not rest on a file that anyone may delete: with the lock
// file gone (or replaced by a fresh one), a second claim is still refused.
TEST_F(PosixStateStoreTest, ClaimHoldsWhenTheLockFileIsDeleted) {
  auto first = platform.open_state_store("pool");
  ASSERT_TRUE(first->claim().is_ok());
  const std::string lock_file = dir.root() + "/pool.lock";
  ASSERT_TRUE(fs::remove(lock_file));

  auto second = platform.open_state_store("pool");
  const tarn::Status refused = second->claim();
  ASSERT_FALSE(refused.is_ok());
  EXPECT_NE(refused.message().find("in use by another TARN process"), std::string::npos)
      << refused.message();
  std::ofstream(lock_file) << "12345\n";
  EXPECT_FALSE(second->claim().is_ok()) << "a new lock file is not the holder's";

  first.reset();
  EXPECT_TRUE(second->claim().is_ok());
}

TEST_F(PosixStateStoreTest, DamagedValueIsKeptBesideTheStateByteForByte) {
  const std::string value("A\x20" "damaged\0bytes", 16);
  std::string where;
  ASSERT_TRUE(platform.open_state_store("pool")->keep_damaged(value, &where).is_ok());
  EXPECT_EQ(where.rfind(dir.root() + "/pool.damaged-", 0), 0u) << where;
  std::ifstream copy(where, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, value);
}

// A state rewritten by root (a pool installed with sudo) stays the service
// user's: the new file takes the old one's owner and mode, and a new file
// takes the state directory's owner.
TEST_F(PosixStateStoreTest, RootWritesKeepTheOwnerOfTheStateAndItsDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give files away";
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(dir.root().c_str(), nobody, nobody), 0);
  ASSERT_TRUE(write("pool", "first").is_ok());
  struct stat info;
  ASSERT_EQ(::stat((dir.root() + "/pool").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody);

  ASSERT_EQ(::chown(dir.root().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod((dir.root() + "/pool").c_str(), 0640), 0);
  ASSERT_TRUE(write("pool", "second").is_ok());
  ASSERT_EQ(::stat((dir.root() + "/pool").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, nobody);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Secrets beside the state: made once, owner-only, the same for every later
// reader, and left in place when the state value is removed.
TEST_F(PosixStateStoreTest, SecretIsMadeOnceOwnerOnlyAndOutlivesTheState) {
  auto store = platform.open_state_store("pool");
  std::string value;
  EXPECT_TRUE(store->read_secret("admin.key", &value).is_not_found());
  ASSERT_TRUE(store->read_or_create_secret("admin.key", "first", &value).is_ok());
  EXPECT_EQ(value, "first");
  ASSERT_TRUE(platform.open_state_store("pool")->read_or_create_secret("admin.key", "second",
                                                                       &value).is_ok());
  EXPECT_EQ(value, "first");
  struct stat info;
  ASSERT_EQ(::stat((dir.root() + "/admin.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(names_in(dir.root()), std::vector<std::string>{"admin.key"});

  ASSERT_TRUE(write("pool", "state").is_ok());
  ASSERT_TRUE(remove("pool").is_ok());
  ASSERT_TRUE(platform.open_state_store("pool")->read_secret("admin.key", &value).is_ok());
  EXPECT_EQ(value, "first");
  EXPECT_FALSE(store->read_or_create_secret("../x", "v", &value).is_ok());
}

TEST_F(PosixStateStoreTest, LogFilesAreAppendedOwnerOnlyAndListedInOrder) {
  const std::string log_dir = dir.root() + "/logs";
  dir.point_at(log_dir);
  auto logs = platform.open_log_directory();
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(logs->list("usage-", ".log", &names).is_ok());  // no folder yet
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(logs->append("usage-2027-01.log", "c\n").is_ok());
  ASSERT_TRUE(logs->append("usage-2026-12.log", "a\n").is_ok());
  ASSERT_TRUE(logs->append("usage-2026-12.log", "b\n").is_ok());
  ASSERT_TRUE(logs->append("other.txt", "x").is_ok());
  ASSERT_TRUE(logs->list("usage-", ".log", &names).is_ok());
  EXPECT_EQ(names, (std::vector<std::string>{"usage-2026-12.log", "usage-2027-01.log"}));
  std::string content;
  ASSERT_TRUE(logs->read("usage-2026-12.log", &content).is_ok());
  EXPECT_EQ(content, "a\nb\n");
  EXPECT_TRUE(logs->read("usage-2020-01.log", &content).is_not_found());
  struct stat info;
  ASSERT_EQ(::stat((log_dir + "/usage-2026-12.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Files of this process may grow to `bytes` while it lives (a disk that
// fills part-way through a write); a write beyond fails with EFBIG instead
// of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*old_handler_)(int) = SIG_DFL;
};

// An append that fails part-way leaves nothing of itself: a retry of the
// same lines follows the last whole line.
TEST_F(PosixStateStoreTest, LogAppendThatFailsPartWayLeavesTheFileAsItWas) {
  auto logs = platform.open_log_directory();
  ASSERT_TRUE(logs->append("usage-2026-12.log", "{\"seq\":1}\n").is_ok());
  const std::string batch = "{\"seq\":2}\n{\"seq\":3}\n";
  {
    const FileSizeLimit full(16);  // room for part of the batch only
    const tarn::Status status = logs->append("usage-2026-12.log", batch);
    EXPECT_FALSE(status.is_ok());
    EXPECT_NE(status.message().find("usage-2026-12.log"), std::string::npos) << status.message();
  }
  std::string content;
  ASSERT_TRUE(logs->read("usage-2026-12.log", &content).is_ok());
  EXPECT_EQ(content, "{\"seq\":1}\n");
  ASSERT_TRUE(logs->append("usage-2026-12.log", batch).is_ok());
  ASSERT_TRUE(logs->read("usage-2026-12.log", &content).is_ok());
  EXPECT_EQ(content, "{\"seq\":1}\n" + batch);
}

TEST_F(PosixStateStoreTest, LogAppendToAnUnwritableDirectoryFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  ASSERT_EQ(::chmod(dir.root().c_str(), 0500), 0);
  const tarn::Status status = platform.open_log_directory()->append("usage-2026-12.log", "a\n");
  ::chmod(dir.root().c_str(), 0700);
  EXPECT_FALSE(status.is_ok());
  EXPECT_NE(status.message().find(dir.root() + "/usage-2026-12.log: Permission denied"),
            std::string::npos)
      << status.message();
}

}  // namespace
