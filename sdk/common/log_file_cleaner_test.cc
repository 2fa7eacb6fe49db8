/*
 * Runs the cleaner on real files in temporary folders and checks which ones survive. The tests
 * make files of a set age and size, call ClearOldLogFiles once per folder, then look for the names
 * that are left. Ages are set through the files' write times, so no test has to wait. The cases
 * cover the age limit, the size cap, the running process's own files and a folder that does not
 * exist.
 */
#include "sdk/common/log_file_cleaner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "sdk/common/log_test_support.h"

namespace velk {
namespace {

using testing::ScopedTempDir;
namespace fs = std::filesystem;

constexpr int64_t kHour = 3600;

class LogFileCleanerTest : public ::testing::Test {
 protected:
  // A file of `bytes` last written `hours` ago.
  void Make(const std::string& name, int64_t hours, uint64_t bytes = 10) {
    std::string path = dir_.path() + "/" + name;
    testing::WriteFile(path, "");
    fs::resize_file(path, bytes);
    auto when = fs::file_time_type::clock::now() - std::chrono::hours(hours);
    // Set last, as resizing the file renews its write time.
    fs::last_write_time(path, when);
  }
  bool Exists(const std::string& name) {
    return fs::exists(dir_.path() + "/" + name);
  }
  int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  ScopedTempDir dir_;
};

TEST_F(LogFileCleanerTest, OldFilesGoYoungOnesStay) {
  Make("velk.game.old.log", 6 * 24);
  Make("velk.game.edge.log", 120);
  Make("velk.game.young.log", 119);
  Make("other.log", 1000);
  Make("velk.game.current.log", 1000);
  fs::create_directory(dir_.path() + "/velk.sub");
  // The half hour moves both ages off the limit: 120 becomes 120.5 hours and goes, 119 becomes
  // 119.5 and stays, even if the clock moves a little between the calls.
  ClearOldLogFiles(dir_.path() + "/velk.game.current.log", "",
                   Now() + kHour / 2);
  EXPECT_FALSE(Exists("velk.game.old.log"));
  EXPECT_FALSE(Exists("velk.game.edge.log"));
  EXPECT_TRUE(Exists("velk.game.young.log"));
  EXPECT_TRUE(Exists("other.log"));
  EXPECT_TRUE(Exists("velk.game.current.log"));
  EXPECT_TRUE(Exists("velk.sub"));
}

TEST_F(LogFileCleanerTest, OverTheCapTheOldestGoFirst) {
  constexpr uint64_t kMiB = 1024 * 1024;
  for (int i = 0; i < 6; ++i) {
    // Ages of 10 to 15 hours keep the age limit out of this test.
    Make("velk.game." + std::to_string(i) + ".log", 10 + i, 10 * kMiB);
  }
  Make("velk.game.current.log", 0, 100 * kMiB);  // Never counted.
  ClearOldLogFiles(dir_.path() + "/velk.game.current.log", "", Now());
  // 60 MiB of files: the oldest one (5, 15 hours) goes.
  EXPECT_FALSE(Exists("velk.game.5.log"));
  // Without file 5 the rest come to exactly 50 MiB, which the cap still allows.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Exists("velk.game." + std::to_string(i) + ".log")) << i;
  }
  EXPECT_TRUE(Exists("velk.game.current.log"));
}

// The ring keeps the write time of the run that last wrote it, so at start
// it looks as old as that run, and it is the oldest file of a full folder.
TEST_F(LogFileCleanerTest, TheRunningProcesssRingIsNeverDeleted) {
  constexpr uint64_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    int64_t ring_hours;
    int younger_files;  // of 10 MiB each, 1 to 6 hours old
  } const kCases[] = {
      {"six days old", 6 * 24, 0},
      {"oldest of a full folder", 100, 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    auto make = [&](const std::string& name, int64_t hours, uint64_t bytes) {
      std::string path = dir.path() + "/" + name;
      testing::WriteFile(path, "");
      fs::resize_file(path, bytes);
      fs::last_write_time(
          path, fs::file_time_type::clock::now() - std::chrono::hours(hours));
    };
    // Same age and size as the next file, so only its name can spare it.
    make("velk.game.log", c.ring_hours, 3 * kMiB);
    make("velk.other.log", c.ring_hours, 3 * kMiB);  // another game's ring
    for (int i = 0; i < c.younger_files; ++i) {
      make("velk.game." + std::to_string(i) + ".log", 1 + i, 10 * kMiB);
    }
    ClearOldLogFiles(dir.path() + "/velk.game.20260101-000000-000000.log",
                     "velk.game.log", Now());
    EXPECT_TRUE(fs::exists(dir.path() + "/velk.game.log"));
    // The first case deletes it by age (144 hours), the second by size: 60 + 3 MiB is over the
    // cap, and at 100 hours it is the oldest file that counts.
    EXPECT_FALSE(fs::exists(dir.path() + "/velk.other.log"));
  }
}

TEST_F(LogFileCleanerTest, MissingFolderIsHarmless) {
  ClearOldLogFiles(dir_.path() + "/gone/velk.game.log", "velk.game.log", Now());
}

}  // namespace
}  // namespace velk
