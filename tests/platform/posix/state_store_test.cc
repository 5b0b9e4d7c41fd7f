#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/recording_log.h"
#include "fakes/temp_state_dir.h"
#include "host/data.h"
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

  TempStateDir dir;
  tarn::PosixPlatform platform;
};

TEST_F(PosixStateStoreTest, MissingDirectoryIsCreatedOwnerOnlyAndValueKeptByteForByte) {
  const std::string state_dir = dir.root() + "/var/lib/tarn";
  dir.point_at(state_dir);
  const std::string value("A\x20\0\xff|\n\0", 8);
  ASSERT_TRUE(platform.write_state("pool", value).is_ok());

  struct stat info;
  ASSERT_EQ(::stat(state_dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((state_dir + "/pool").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 8);

  std::string read_back;
  ASSERT_TRUE(platform.read_state("pool", &read_back).is_ok());
  EXPECT_EQ(read_back, value);
}

// The new value replaces the file as a whole: a reader that opened the old
// file still reads the old value to its end, and no temporary file is left.
TEST_F(PosixStateStoreTest, WriteReplacesTheFileAtomically) {
  ASSERT_TRUE(platform.write_state("pool", std::string(100000, 'o')).is_ok());
  std::ifstream old_reader(dir.root() + "/pool", std::ios::binary);
  ASSERT_TRUE(old_reader);

  ASSERT_TRUE(platform.write_state("pool", "new").is_ok());
  const std::string old_content((std::istreambuf_iterator<char>(old_reader)),
                                std::istreambuf_iterator<char>());
  EXPECT_EQ(old_content, std::string(100000, 'o'));
  std::string now;
  ASSERT_TRUE(platform.read_state("pool", &now).is_ok());
  EXPECT_EQ(now, "new");
  EXPECT_EQ(names_in(dir.root()), std::vector<std::string>{"pool"});
}

TEST_F(PosixStateStoreTest, AbsentValueIsNotFoundForReadAndDelete) {
  std::string value = "kept";
  EXPECT_TRUE(platform.read_state("pool", &value).is_not_found());
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(platform.delete_state("pool").is_not_found());

  ASSERT_TRUE(platform.write_state("pool", "v").is_ok());
  EXPECT_TRUE(platform.delete_state("pool").is_ok());
  EXPECT_TRUE(platform.read_state("pool", &value).is_not_found());
  EXPECT_TRUE(names_in(dir.root()).empty());
}

TEST_F(PosixStateStoreTest, KeyIdsThatWouldLeaveTheDirectoryAreRefused) {
  for (const char* key : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(platform.write_state(key, "v").is_ok());
    std::string value;
    EXPECT_FALSE(platform.read_state(key, &value).is_ok());
  }
  EXPECT_TRUE(names_in(dir.root()).empty());
  EXPECT_FALSE(fs::exists(fs::path(dir.root()).parent_path() / "escape"));
}

// A state directory that cannot be written makes save_state fail, and the
// value stored before is still what loads. Root may write anywhere, so the
// directory is made unusable by putting a file where it should be.
TEST_F(PosixStateStoreTest, UnwritableDirectoryMakesSaveStateFail) {
  RecordingLog log;
  Data data(kStateKeyIdText, "", platform, log);
  data.token_count = 7;
  ASSERT_TRUE(data.save_state());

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
    data.token_count = 8;
    EXPECT_FALSE(data.save_state());
  }

  dir.point_at(dir.root());
  Data reloaded(kStateKeyIdText, "", platform, log);
  EXPECT_EQ(reloaded.token_count, 7);
}

}  // namespace
