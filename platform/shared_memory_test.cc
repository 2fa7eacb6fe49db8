#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
  std::memcpy(writer.data(), "record", 7);

  SharedMemory reader;
  ASSERT_TRUE(reader.OpenExisting(name)) << reader.error();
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

}  // namespace
}  // namespace velk::platform
