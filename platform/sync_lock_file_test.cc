/*
 * Runs the lock against real files in a fresh temporary folder per test: while one handle lives, a
 * second is refused in this process and in a forked child, and malformed names get no lock.
 */
#include "platform/sync_lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velk::platform {
namespace {

class SyncLockFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velk_lock_XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    // Not created here, so TryAcquire has to make it and the test can check its 0700 mode.
    dir_ = base_ + "/locks";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  std::string base_;
  std::string dir_;
};

TEST_F(SyncLockFileTest, OneHolderAtATime) {
  std::string error;
  auto first = SyncLockFile::TryAcquire(dir_, "work_42", &error);
  ASSERT_NE(first, nullptr) << error;
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second handle of this process, and a forked child, are refused.
  EXPECT_EQ(SyncLockFile::TryAcquire(dir_, "work_42", &error), nullptr);
  EXPECT_EQ(error, "held");
  pid_t child = fork();
  if (child == 0) {
    std::string e;
    // _exit skips the exit handlers and stdio buffers copied from the parent; status 0 means the
    // lock was refused.
    _exit(SyncLockFile::TryAcquire(dir_, "work_42", &e) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(SyncLockFile::TryAcquire(dir_, "work_43", &error), nullptr);
  // The child's inherited copy of this handle would keep the flock too, but the child has already
  // been waited for.
  first.reset();
  EXPECT_NE(SyncLockFile::TryAcquire(dir_, "work_42", &error), nullptr);
}

TEST_F(SyncLockFileTest, NamesThatAreNoPlainWordAreRefused) {
  std::string error;
  for (const char* name : {"", "../x", "a/b", "a b"}) {
    EXPECT_EQ(SyncLockFile::TryAcquire(dir_, name, &error), nullptr) << name;
  }
}

}  // namespace
}  // namespace velk::platform
