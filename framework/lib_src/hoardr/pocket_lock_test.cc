#include "framework/lib_src/hoardr/pocket_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "framework/lib_src/hoardr/pocket_test_folder.h"
#include "platform/child_test_support.h"

namespace {

using PocketLockTest = PocketFolderTest;

// A child forked after the parent used the lock holds it on a descriptor of
// its own: the parent waits for the child to let go instead of sharing the
// child's hold.
TEST_F(PocketLockTest, ForkedChildExcludesItsParent) {
  {
    PocketLock warm;
    ASSERT_TRUE(warm.held());
  }
  int held[2];
  int never[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(never), 0);
  const std::string released = folder_ + "/released";
  int child_rc = -1;
  std::thread child([&] {
    child_rc = velk::platform::RunInChild([&] {
      PocketLock lock;
      if (!lock.held()) return 1;
      if (write(held[1], "h", 1) != 1) return 2;
      // Long enough for a parent that does not wait to get in first.
      pollfd wait{never[0], POLLIN, 0};
      poll(&wait, 1, 1000);
      FILE* marker = fopen(released.c_str(), "w");
      if (marker == nullptr) return 3;
      fclose(marker);
      return 0;
    });
  });
  char byte = 0;
  ASSERT_EQ(read(held[0], &byte, 1), 1);
  {
    PocketLock mine;
    ASSERT_TRUE(mine.held());
    struct stat st {};
    EXPECT_EQ(stat(released.c_str(), &st), 0)
        << "the parent got the lock while the child held it";
  }
  child.join();
  EXPECT_EQ(child_rc, 0);
  for (int fd : {held[0], held[1], never[0], never[1]}) close(fd);
}

// Threads of one process exclude each other, nested holds included, and a
// nested hold lets go of nothing that its outer one holds.
TEST_F(PocketLockTest, HoldsOfTwoThreadsExcludeEachOther) {
  int counter = 0;
  bool overlap = false;
  bool inside = false;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      PocketLock outer;
      if (!outer.held()) return;
      if (inside) overlap = true;
      inside = true;
      {
        PocketLock inner;
        int seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
      }
      std::this_thread::yield();
      ++counter;
      inside = false;
    }
  };
  std::thread a(work);
  std::thread b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 8000);
  EXPECT_FALSE(overlap);
}

// A hold takes the lock file of the folder the setting names at that moment,
// however the setting was changed since the hold before.
TEST_F(PocketLockTest, EachHoldLocksTheFolderTheSettingNamesThen) {
  std::string a = folder_ + "/a";
  std::string b = folder_ + "/b";
  auto held_folder = [] {
    PocketLock lock;
    return lock.held() ? lock.folder() : std::string("(not held)");
  };
  auto has_lock_file = [](const std::string& folder) {
    struct stat st {};
    return stat((folder + "/pocket.lock").c_str(), &st) == 0;
  };
  EXPECT_EQ(held_folder(), folder_);
  setenv("POCKET_DATA_PATH", a.c_str(), 1);
  EXPECT_EQ(held_folder(), a);
  EXPECT_TRUE(has_lock_file(a));
  setenv("POCKET_DATA_PATH", b.c_str(), 1);
  EXPECT_EQ(held_folder(), b);
  EXPECT_TRUE(has_lock_file(b));
  static std::string entry;
  entry = "POCKET_DATA_PATH=" + a;
  ASSERT_EQ(putenv(entry.data()), 0);
  EXPECT_EQ(held_folder(), a);
  entry.back() = 'b';  // changed in place
  EXPECT_EQ(held_folder(), b);
  setenv("POCKET_DATA_PATH", folder_.c_str(), 1);
  EXPECT_EQ(held_folder(), folder_);
  PocketLock outer;
  ASSERT_TRUE(outer.held());
  {
    // A nested hold shares the outer one's folder and file.
    PocketLock inner;
    EXPECT_EQ(&inner.folder(), &outer.folder());
  }
}

}  // namespace
