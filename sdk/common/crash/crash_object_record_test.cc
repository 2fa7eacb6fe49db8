#include "sdk/common/crash/crash_object_record.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

class CrashObjectRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velk-crash-record-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    prefix_ = "velk_record_test_" + std::to_string(getpid()) + "_";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    for (const auto& entry : fs::directory_iterator("/dev/shm")) {
      if (entry.path().filename().string().rfind(prefix_, 0) == 0) {
        fs::remove(entry.path(), ignored);
      }
    }
  }

  // An object in /dev/shm as the handler makes them.
  std::string MakeObject(const std::string& name) {
    std::string path = "/dev/shm/" + prefix_ + name;
    std::ofstream(path) << "x";
    return path;
  }

  void WriteRecordFile(const std::string& name, const std::string& body) {
    std::ofstream(folder_ + "/" + name) << body;
  }

  // A pid no process has: one of a child that has been reaped.
  static pid_t EndedPid() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
  }

  std::string folder_;
  std::string prefix_;
};

TEST_F(CrashObjectRecordTest, ObjectsOfAnEndedProcessGoWithItsRecord) {
  const std::string area = MakeObject("area");
  const std::string semaphore = MakeObject("sem");
  const std::string name = std::to_string(EndedPid()) + "-{GUID}";
  WriteRecordFile(name, "start 12345\n" + area + "\n" + semaphore + "\n");
  EXPECT_EQ(RemoveObjectsOfEndedProcesses(folder_), 2);
  EXPECT_FALSE(fs::exists(area));
  EXPECT_FALSE(fs::exists(semaphore));
  EXPECT_FALSE(fs::exists(folder_ + "/" + name));
}

// The install writes the record its start-up made ahead once more: a write
// of the same names must not cost a second file, one of others must land.
TEST_F(CrashObjectRecordTest, OnlyAChangedListIsWrittenAgain) {
  CrashObjectRecord record(folder_, "{TAG}");
  const std::string first = MakeObject("first");
  const std::string second = MakeObject("second");
  ASSERT_TRUE(record.Write({first, "", second}));
  ASSERT_TRUE(fs::exists(record.path()));
  fs::remove(record.path());
  EXPECT_TRUE(record.Write({first, "", second}));
  EXPECT_FALSE(fs::exists(record.path()));
  ASSERT_TRUE(record.Write({second}));
  std::ifstream in(record.path());
  std::string start;
  std::string listed;
  std::string more;
  in >> start >> start >> listed >> more;
  EXPECT_EQ(listed, second);
  EXPECT_TRUE(more.empty());
  // Once removed, the same list is a new record.
  record.Remove();
  EXPECT_TRUE(record.Write({second}));
  EXPECT_TRUE(fs::exists(record.path()));
}

TEST_F(CrashObjectRecordTest, ARunningProcesssObjectsStay) {
  const std::string area = MakeObject("own");
  CrashObjectRecord record(folder_, "{A}");
  ASSERT_TRUE(record.Write({area, ""}));
  EXPECT_EQ(RemoveObjectsOfEndedProcesses(folder_), 0);
  EXPECT_TRUE(fs::exists(area));
  EXPECT_TRUE(fs::exists(record.path()));
  record.Remove();
  EXPECT_FALSE(fs::exists(record.path()));
}

// The pid is this process's, but the start time is another's: the record is
// of an earlier process whose pid was reused.
TEST_F(CrashObjectRecordTest, AReusedPidDoesNotKeepAStaleRecord) {
  const std::string area = MakeObject("reused");
  const std::string name = std::to_string(getpid()) + "-{B}";
  WriteRecordFile(name, "start 1\n" + area + "\n");
  EXPECT_EQ(RemoveObjectsOfEndedProcesses(folder_), 1);
  EXPECT_FALSE(fs::exists(area));
}

TEST_F(CrashObjectRecordTest, OnlyPlainNamesBelowDevShmAreUnlinked) {
  const std::string outside = folder_ + "/precious";
  std::ofstream(outside) << "keep";
  const std::string escaping = "/dev/shm/../.." + outside;
  const std::string name = std::to_string(EndedPid()) + "-{C}";
  WriteRecordFile(name, "start 7\n" + outside + "\n" + escaping +
                            "\n/dev/shm/\n/dev/shm/..\n");
  EXPECT_EQ(RemoveObjectsOfEndedProcesses(folder_), 0);
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(folder_ + "/" + name));
}

TEST_F(CrashObjectRecordTest, UnreadableAndForeignEntriesTouchNoObject) {
  const std::string area = MakeObject("kept");
  const std::string ended = std::to_string(EndedPid());
  WriteRecordFile(ended + "-{D}", area + "\n");  // no identity line
  WriteRecordFile("notes", area + "\n");         // not a record
  WriteRecordFile(ended + "-{E}.new", "start 9\n" + area + "\n");  // cut
  EXPECT_EQ(RemoveObjectsOfEndedProcesses(folder_), 0);
  EXPECT_TRUE(fs::exists(area));
  EXPECT_FALSE(fs::exists(folder_ + "/" + ended + "-{D}"));
  EXPECT_FALSE(fs::exists(folder_ + "/" + ended + "-{E}.new"));
  EXPECT_TRUE(fs::exists(folder_ + "/notes"));
  EXPECT_EQ(RemoveObjectsOfEndedProcesses("/nonexistent/velk"), 0);
}

}  // namespace
}  // namespace velk::crash
