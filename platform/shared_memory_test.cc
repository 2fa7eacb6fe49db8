/*
 * Exercises naming, sharing, refusal and removal of shared-memory objects against the real system.
 * Names carry the process id, so test processes running at once do not meet in the same object.
 * Most objects are created with unlink_on_close and vanish with their creator; the one made by
 * hand is unlinked explicitly.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/scoped_env_test_support.h"

namespace velk::platform {
namespace {

std::string UniqueName(const char* stem) {
  return std::string(stem) + "." + std::to_string(getpid());
}

TEST(SharedMemoryTest, ObjectNamesAreSanitized) {
  struct Case {
    const char* mapping;
    const char* object;
  } kCases[] = {
      {"Velk.SharedMemory.42", "/Velk.SharedMemory.42"},
      {"Local\\crash map", "/crash_map"},
      {"Global\\a/b", "/a_b"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SharedMemoryObjectName(c.mapping), c.object) << c.mapping;
  }
}

TEST(SharedMemoryTest, WriterAndReaderSeeTheSameBytes) {
  std::string name = UniqueName("velk.test.shm");
  SharedMemory writer;
  ASSERT_TRUE(writer.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
      << writer.error();
  // Seven bytes take in the terminating zero, which the string comparison below relies on.
  std::memcpy(writer.data(), "record", 7);

  SharedMemory reader;
  ASSERT_TRUE(reader.OpenExisting(name)) << reader.error();
  // The size is the exact byte count of the object, not rounded up to a page.
  EXPECT_EQ(reader.size(), 524u);
  EXPECT_STREQ(reinterpret_cast<const char*>(reader.data()), "record");
}

TEST(SharedMemoryTest, MissingObjectIsNotOpened) {
  SharedMemory reader;
  EXPECT_FALSE(reader.OpenExisting(UniqueName("velk.test.none")));
  EXPECT_FALSE(reader.valid());
}

TEST(SharedMemoryTest, ObjectOthersCanReadIsRefused) {
  std::string name = UniqueName("velk.test.wide");
  std::string object = SharedMemoryObjectName(name);
  // Made with the raw call because CreateOrOpen would use mode 0600. The group and other read bits
  // in 0644 are what OpenExisting must refuse.
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0644);  // umask may have narrowed it
  ASSERT_EQ(ftruncate(fd, 524), 0);
  close(fd);

  SharedMemory reader;
  EXPECT_FALSE(reader.OpenExisting(name));
  EXPECT_NE(reader.error().find("not private"), std::string::npos);
  SharedMemory::Unlink(name);
}

TEST(SharedMemoryTest, OnlyTheCreatorRemovesTheObject) {
  std::string name = UniqueName("velk.test.owner");
  SharedMemory creator;
  ASSERT_TRUE(creator.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
      << creator.error();
  {
    // A second writer of the same name (another platform client) opens the
    // creator's object; going away, it leaves it to the creator.
    SharedMemory other;
    // Asks for removal too, but this call finds the object already there, so the request has no
    // effect.
    ASSERT_TRUE(other.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
        << other.error();
  }
  EXPECT_TRUE(SharedMemory::Exists(name));
  creator.Close();
  EXPECT_FALSE(SharedMemory::Exists(name));
}

TEST(SharedMemoryTest, CreatorLeavesAReplacementAlone) {
  std::string name = UniqueName("velk.test.replaced");
  SharedMemory first;
  ASSERT_TRUE(first.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
      << first.error();
  // Takes away the name only; the mapping in `first` keeps the old object alive, so the next
  // creation gets a different inode under the same name.
  ASSERT_TRUE(SharedMemory::Unlink(name));
  SharedMemory second;
  ASSERT_TRUE(second.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
      << second.error();
  // Finds the name, sees an inode that is not the one it noted, and leaves the replacement for
  // `second` to remove.
  first.Close();
  EXPECT_TRUE(SharedMemory::Exists(name));
  second.Close();
  EXPECT_FALSE(SharedMemory::Exists(name));
}

TEST(SharedMemoryTest, ScopeKeepsNamesApart) {
  std::string name = UniqueName("velk.test.scoped");
  SharedMemory unscoped;
  ASSERT_TRUE(unscoped.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
      << unscoped.error();
  {
    // Declared before `scoped`, so the variable is restored only after the scoped mapping has been
    // closed.
    ScopedEnv scope(kObjectScopeVariable, "run 7");
    EXPECT_EQ(SharedMemoryObjectName("Local\\" + name), "/run_7." + name);
    EXPECT_FALSE(SharedMemory::Exists(name));
    SharedMemory scoped;
    ASSERT_TRUE(scoped.CreateOrOpen(name, 524, /*unlink_on_close=*/true))
        << scoped.error();
    std::memcpy(scoped.data(), "scoped", 7);
  }
  // The scoped object went with its creator; the unscoped one is untouched.
  EXPECT_TRUE(SharedMemory::Exists(name));
  EXPECT_EQ(unscoped.data()[0], 0);
  // Looks up the full object name directly, since the scope variable has been restored and Exists
  // would no longer add the prefix.
  EXPECT_LT(shm_open(("/run_7." + name).c_str(), O_RDONLY, 0), 0);
}

}  // namespace
}  // namespace velk::platform
