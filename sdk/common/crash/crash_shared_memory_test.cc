// The crash component's shared memory: named records opened by a second
// process, their mutex, and the description area mapped range by range.
#include "sdk/common/crash/crash_shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/child_test_support.h"
#include "platform/file_mapping.h"
#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/crash/named_mutex.h"
#include "sdk/common/crash/shared_mem_obj.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

using CommonAppUtils::kLockReadOnly;
using CommonAppUtils::kLockReadWrite;
using CommonAppUtils::NamedMutex;
using CommonAppUtils::NamedMutexLock;
using CommonAppUtils::Shared_mem_obj;
using CommonAppUtils::Shared_mem_ptr;
using platform::RunInChild;

// The names are visible to the whole system: the process id keeps parallel test runs apart, and
// the counter keeps calls within one run apart.
std::string UniqueName(const char* stem) {
  static int counter = 0;
  return std::string("velk_crash_test_") + stem + "_" +
         std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// Copies the bytes, since the pointer need not be aligned for a 32-bit read.
uint32_t U32At(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

// Matches the 64-byte records of these tests; the 32-byte type below is the one that must be
// refused.
struct Record64 {
  uint8_t bytes[64];
};
struct Record32 {
  uint8_t bytes[32];
};

class CrashSharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { CrashLogInit(0); }
};

TEST_F(CrashSharedMemoryTest, SecondProcessOpensTheRecordTheFirstWrote) {
  std::string name = UniqueName("record");
  EXPECT_FALSE(Shared_mem_obj::Exists(name));
  Shared_mem_obj record(name, 64, name + "_lock");
  EXPECT_TRUE(Shared_mem_obj::Exists(name));
  EXPECT_EQ(record.GetName(), name);
  EXPECT_EQ(record.GetSize(), 64u);
  {
    // The block ends the view, and with it the lock, before the child process asks for the same
    // lock.
    Shared_mem_ptr<Record64> view(&record, kLockReadWrite);
    ASSERT_NE(view.get(), nullptr);
    view.get()->bytes[40] = 0x5A;
  }
  // The child reports through its exit code, 0 for success, and the expectation is checked in this
  // process.
  EXPECT_EQ(RunInChild([&] {
              Shared_mem_obj other(name, 64, name + "_lock");
              uint8_t* bytes = other.Lock(kLockReadOnly);
              // The record starts with its size and its major and minor version, 64, 1 and 1, in
              // the first twelve bytes. Byte 40 lies behind them and is free for the test.
              bool ok = bytes != nullptr && U32At(bytes) == 64 &&
                        U32At(bytes + 4) == 1 && U32At(bytes + 8) == 1 &&
                        bytes[40] == 0x5A;
              other.Unlock();
              return ok ? 0 : 1;
            }),
            0);
}

TEST_F(CrashSharedMemoryTest, OtherRecordSizesAreRefusedWithTheirLogLine) {
  std::string name = UniqueName("sizes");
  Shared_mem_obj record(name, 64, name + "_lock");
  // Making an object of another size does not fail by itself; the refusal comes with Lock. The 32
  // bytes can be mapped, so the header is read and its size found different, while 8192 bytes
  // already fail at the mapping. Hence the two log lines.
  Shared_mem_obj smaller(name, 32, name + "_lock");
  Shared_mem_obj larger(name, 8192, name + "_lock");
  std::string log = CaptureDebugOutput([&] {
    EXPECT_EQ(smaller.Lock(kLockReadWrite), nullptr);
    smaller.Unlock();
    EXPECT_EQ(larger.Lock(kLockReadWrite), nullptr);
    larger.Unlock();
  });
  EXPECT_NE(log.find("[Shared_mem_obj]Shared_mem_obj(" + name +
                     ",size=32) open failed,structure not match, "
                     "shared_mem_size=64, major_ver=1, minor_ver=1"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[Shared_mem_obj]Shared_mem_obj(" + name +
                     ",size=8192) mapped_region create failed"),
            std::string::npos)
      << log;
}

TEST_F(CrashSharedMemoryTest, TypedViewOfAnotherSizeIsNullAndReleasesTheMutex) {
  std::string name = UniqueName("typed");
  Shared_mem_obj record(name, 64, name + "_lock");
  std::string log = CaptureDebugOutput([&] {
    Shared_mem_ptr<Record32> view(&record, kLockReadWrite);
    EXPECT_EQ(view.get(), nullptr);
  });
  EXPECT_NE(log.find("template type size(32) not match."), std::string::npos)
      << log;
  // A mutex the refused view had kept would make TryLock fail in the child.
  EXPECT_EQ(RunInChild([&] {
              NamedMutex mutex(name + "_lock");
              return mutex.TryLock() ? 0 : 1;
            }),
            0);
  // Without a record object the view is simply null.
  Shared_mem_ptr<Record64> none(nullptr, kLockReadWrite);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(CrashSharedMemoryTest, TryLockFailsWhileAnotherProcessHoldsTheMutex) {
  std::string name = UniqueName("elect");
  NamedMutex mutex(name);
  ASSERT_TRUE(mutex.valid());
  NamedMutexLock lock;
  ASSERT_TRUE(mutex.TryLock());
  // The mutex is locked already; Take only makes the lock object responsible for letting it go.
  lock.Take(&mutex);
  EXPECT_EQ(RunInChild([&] {
              NamedMutex other(name);
              return other.TryLock() ? 1 : 0;
            }),
            0);
  // Only the thread that took it lets it go.
  std::thread([&] { lock.Release(); }).join();
  // The mutex is still held: a release on another thread clears the lock object's held mark but
  // cannot unlock for the owner. That is why this thread unlocks the mutex directly below.
  EXPECT_EQ(RunInChild([&] {
              NamedMutex other(name);
              return other.TryLock() ? 1 : 0;
            }),
            0);
  EXPECT_FALSE(lock.held);
  ASSERT_TRUE(mutex.Unlock());
  EXPECT_EQ(RunInChild([&] {
              NamedMutex other(name);
              return other.TryLock() ? 0 : 1;
            }),
            0);
}

TEST_F(CrashSharedMemoryTest, RecordOfAnotherModeIsNeverUsedAsItIs) {
  std::string name = UniqueName("planted");
  std::string object = "/" + name;
  // O_EXCL makes sure the object is created here and is not one left under that name.
  int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  // The umask can take bits away from the mode given to shm_open, so the mode is set again
  // explicitly.
  fchmod(fd, 0644);
  // The size is the one the record asks for, so size cannot be the reason for the refusal.
  ASSERT_EQ(ftruncate(fd, 64), 0);
  close(fd);
  Shared_mem_obj record(name, 64, name + "_lock");
  std::string log = CaptureDebugOutput(
      [&] { EXPECT_EQ(record.Lock(kLockReadOnly), nullptr); });
  record.Unlock();
  EXPECT_NE(log.find("mapped_region create failed"), std::string::npos);
  CCrashSharedMemory area;
  EXPECT_NE(area.Create(Utf8ToWide(name), 4096), 0u);
  EXPECT_FALSE(area.IsCreated());
  // The object was made by hand, so the test removes its name itself.
  platform::FileMapping::Unlink(name);
}

// A record opened by a second object is read through a read-only view and
// then written: the write lock maps it again, writable, and the first
// object, which keeps the view it made the record with, reads the bytes.
TEST_F(CrashSharedMemoryTest, AReadViewIsMappedAgainForAWrite) {
  std::string name = UniqueName("remap");
  Shared_mem_obj made(name, 64, name + "_lock");
  Shared_mem_obj opened(name, 64, name + "_lock");
  ASSERT_NE(opened.Lock(kLockReadOnly), nullptr);
  opened.Unlock();
  uint8_t* bytes = opened.Lock(kLockReadWrite);
  ASSERT_NE(bytes, nullptr);
  // Offset 20 lies behind the twelve header bytes, which must stay intact for the next Lock.
  std::memcpy(bytes + 20, "xyz", 3);
  opened.Unlock();
  const uint8_t* seen = made.Lock(kLockReadOnly);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(std::memcmp(seen + 20, "xyz", 3), 0);
  made.Unlock();
}

// Views mapped ahead are the ones MapRange hands out for their ranges, once
// each; other ranges, and the same range again, are mapped anew.
TEST_F(CrashSharedMemoryTest, ViewsMappedAheadAreHandedOutOnce) {
  std::u16string name = Utf8ToWide(UniqueName("ahead"));
  CCrashSharedMemory area;
  ASSERT_EQ(area.Create(name, 0x10000), 0u);
  // Both ranges start at 0 and differ in length alone, so MapRange has to compare the length as
  // well to give each its own view.
  ASSERT_TRUE(area.MapRangeAhead(0, 256, 256));
  ASSERT_TRUE(area.MapRangeAhead(0, 0x10000, 0x3000));
  // 0xFFF0 + 0x20 = 0x10010, which is 16 bytes past the end of the mapping.
  EXPECT_FALSE(area.MapRangeAhead(0xFFF0, 0x20, 0));
  uint8_t* header = area.MapRange(0, 256);
  uint8_t* whole = area.MapRange(0, 0x10000);
  ASSERT_NE(header, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(header, whole);
  // The last of the 0x3000 bytes written ahead.
  EXPECT_EQ(whole[0x2FFF], 0);
  // Both views show the same memory, so bytes written through one are read through the other.
  std::memcpy(header + 10, "abc", 3);
  EXPECT_EQ(std::memcmp(whole + 10, "abc", 3), 0);
  // The prepared view is used up, so this one is new. The first is still mapped, so the addresses
  // must differ.
  uint8_t* again = area.MapRange(0, 256);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, header);
  EXPECT_EQ(std::memcmp(again + 10, "abc", 3), 0);
  // Unmapping one view leaves the others readable. The two that remain are left for Close.
  area.UnmapRange(header);
  EXPECT_EQ(std::memcmp(whole + 10, "abc", 3), 0);
  EXPECT_TRUE(area.Close());
}

TEST_F(CrashSharedMemoryTest, MapRangeAtAnyOffsetAndCreateTwice) {
  std::u16string name = Utf8ToWide(UniqueName("area"));
  CCrashSharedMemory area;
  EXPECT_FALSE(area.IsCreated());
  ASSERT_EQ(area.Create(name, 0x10000), 0u);
  EXPECT_TRUE(area.IsCreated());
  EXPECT_EQ(area.GetName(), name);
  // The refused call must not store its own size, so the next line still finds 0x10000.
  EXPECT_EQ(area.Create(name, 0x20000), kErrorAlreadyExists);
  EXPECT_EQ(area.GetSize(), 0x10000u);

  // 5003 is not a multiple of the page size. Reading the bytes back at whole + 5003 shows that the
  // pointer was moved to the exact offset.
  uint8_t* middle = area.MapRange(5003, 10);
  ASSERT_NE(middle, nullptr);
  std::memcpy(middle, "0123456789", 10);
  uint8_t* whole = area.MapRange(0, 0x10000);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(std::memcmp(whole + 5003, "0123456789", 10), 0);
  area.UnmapRange(whole + 1);  // not a pointer it handed out: nothing
  EXPECT_EQ(whole[5003], '0');
  area.UnmapRange(middle);
  area.UnmapRange(whole);
  EXPECT_EQ(area.MapRange(0xFFF0, 0x20), nullptr);

  EXPECT_TRUE(area.Close());
  EXPECT_FALSE(area.IsCreated());
  EXPECT_EQ(area.GetSize(), 0u);
  // After Close the same object can create again under the same name; a mapping still held would
  // answer kErrorAlreadyExists.
  EXPECT_EQ(area.Create(name, 0x10000), 0u);
}

}  // namespace
}  // namespace velk::crash
