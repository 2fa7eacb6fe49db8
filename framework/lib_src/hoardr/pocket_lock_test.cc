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

}  // namespace
