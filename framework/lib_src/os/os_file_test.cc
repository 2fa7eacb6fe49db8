/*
 * Exercises the folder, file, path-key, shared-memory and clock helpers of the os layer against
 * the real file system and kernel objects. The file tests share a fixture that gives each of them
 * an empty folder named after the process id and deletes it afterwards. Platform-layer calls check
 * from the side what the os_ calls did, so a wrong result cannot confirm itself. The tests of
 * keys, shared memory and time need no folder and stand alone.
 */
#include "framework/lib_src/os/os_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "framework/lib_src/os/os_shm.h"
#include "framework/lib_src/os/os_time.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/shared_memory.h"
#include "platform/shared_view.h"

namespace {

namespace pf = velk::platform;

class OsFileTest : public ::testing::Test {
 protected:
  // A tree left by an earlier run with the same process id goes first, since os_mkdir gives -1 for
  // an existing folder and the assertion would then stop the test.
  void SetUp() override {
    root_ = pf::TempDir() + "/velk_os_file_test_" + std::to_string(getpid());
    pf::RemoveTree(root_, true, true, nullptr);
    ASSERT_EQ(os_mkdir(root_.c_str()), 0);
  }
  void TearDown() override { pf::RemoveTree(root_, true, true, nullptr); }

  std::string root_;
};

TEST_F(OsFileTest, MkdirPCreatesEveryMissingFolder) {
  ASSERT_EQ(os_mkdir((root_ + "/a").c_str()), 0);
  // The plain call refuses an existing folder, which sets it apart from os_mkdir_p in the rows
  // below.
  EXPECT_EQ(os_mkdir((root_ + "/a").c_str()), -1);
  // The rows run in order on one tree: the second /a/b/c row finds the folders its twin made and
  // must still give 0. The row of 300 letters relies on file systems refusing a name that long.
  struct Case {
    std::string path;
    int rc;
  } kCases[] = {
      {root_ + "/a/b/c", 0},
      {root_ + "/a/b/c", 0},
      {root_ + "\\w\\x/y", 0},
      {std::string(300, 'n'), -1},  // no separator to climb back from
      {"", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(os_mkdir_p(c.path.c_str()), c.rc);
  }
  EXPECT_EQ(pf::KindOf(root_ + "/a/b/c"), pf::PathKind::kDirectory);
  EXPECT_EQ(pf::KindOf(root_ + "/w/x/y"), pf::PathKind::kDirectory);

  // A file in the way cannot become a folder.
  int file = os_file_open((root_ + "/plain").c_str(), 0x13);
  // Flags 0x13 are OS_FILE_CREATE with read and write, so /plain now exists as a regular file and
  // blocks the folder of the same name.
  ASSERT_NE(file, OS_INVALID_HANDLE);
  os_close_handle(file);
  EXPECT_EQ(os_mkdir_p((root_ + "/plain/sub").c_str()), -1);
}

TEST_F(OsFileTest, MakeParentDirsCreatesOnlyTheFolders) {
  EXPECT_EQ(os_make_parent_dirs("no-separator.txt"), 0);
  EXPECT_EQ(pf::KindOf("no-separator.txt"), pf::PathKind::kMissing);
  // Mixed separators: p and q must become folders, while r.log after the backslash counts as the
  // file name and stays missing.
  const std::string file = root_ + "/p/q\\r.log";
  ASSERT_EQ(os_make_parent_dirs(file.c_str()), 0);
  EXPECT_EQ(pf::KindOf(root_ + "/p"), pf::PathKind::kDirectory);
  EXPECT_EQ(os_file_exists(file.c_str()), -1);
  EXPECT_EQ(pf::KindOf(root_ + "/p/q"), pf::PathKind::kDirectory);
  EXPECT_EQ(pf::KindOf(root_ + "/p/q/r.log"), pf::PathKind::kMissing);
}

TEST_F(OsFileTest, OpenFlagsChooseTheDisposition) {
  const std::string path = root_ + "/f.bin";
  // The flags add up from the header's bits: 0x53 is exclusive 0x40, create 0x10 and read-write
  // 0x03; 0x33 swaps exclusive for truncate 0x20; 0x22 is truncate with write alone.
  struct Case {
    int flags;
    bool file_exists_before;
    bool opens;
    bool empty_after;
  } kCases[] = {
      {0x53, false, true, true},    // create + exclusive: made
      {0x53, true, false, false},   // ... but not over an existing file
      {0x13, true, true, false},    // open always keeps the content
      {0x33, true, true, true},     // create always truncates
      {0x03, false, false, false},  // open existing needs the file
      {0x22, true, true, true},     // truncate existing
      {0x22, false, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flags);
    // Each row starts without the file. The result is ignored because there may be nothing to
    // delete, as in the first row.
    os_file_unlink(path.c_str());
    if (c.file_exists_before) {
      int h = os_file_open(path.c_str(), 0x12);
      // Five bytes of content let the size check below tell a kept file from a truncated one.
      int count = 5;
      ASSERT_EQ(os_file_write(h, "hello", &count), 5);
      os_close_handle(h);
    }
    int h = os_file_open(path.c_str(), c.flags);
    EXPECT_EQ(h != OS_INVALID_HANDLE, c.opens);
    // A refused open ends the row here, so empty_after has no meaning in rows that do not open.
    if (h == OS_INVALID_HANDLE) continue;
    os_close_handle(h);
    os_stat st{};
    ASSERT_EQ(os_file_stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size == 0, c.empty_after);
  }
}

TEST_F(OsFileTest, ReadWriteCountsAndHandles) {
  const std::string path = root_ + "/rw.bin";
  int h = os_file_open(path.c_str(), 0x13);
  ASSERT_NE(h, OS_INVALID_HANDLE);
  // A count of 0 is an error, not an empty write that succeeds.
  int count = 0;
  EXPECT_EQ(os_file_write(h, "x", &count), -1);
  count = 6;
  EXPECT_EQ(os_file_write(h, "abcdef", &count), 6);
  os_close_handle(h);
  h = os_file_open(path.c_str(), OS_FILE_READ);
  char buffer[16] = {};
  // Asking for 16 bytes of a 6-byte file gives a short read, and count changes from 16 to 6. The
  // zeroed buffer supplies the NUL for the text comparison.
  count = sizeof(buffer);
  EXPECT_EQ(os_file_read(h, buffer, &count), 6);
  EXPECT_EQ(count, 6);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(os_close_handle(h), 0);
  EXPECT_EQ(os_close_handle(OS_INVALID_HANDLE), 0);
  EXPECT_EQ(os_file_exists(path.c_str()), 0);
  EXPECT_EQ(os_file_unlink(path.c_str()), 0);
  EXPECT_EQ(os_file_exists(path.c_str()), -1);
  EXPECT_EQ(os_file_unlink(path.c_str()), -1);
}

TEST(OsPathKeyTest, SeparatorsBecomeUnderscoresAndTextLowerCase) {
  // The size field is the room offered, not that of the array: "pre" and "abcd" make 7 characters
  // and a NUL, just filling 8 bytes, while "abcde" would need 9. The "P_" row shows that the
  // prefix keeps its case.
  struct Case {
    const char* path;
    const char* prefix;
    size_t size;
    int rc;
    const char* key;
  } kCases[] = {
      {"C:\\Games\\Chan.DAT", "ringway_", 64, 0, "ringway_c:_games_chan.dat"},
      {"/tmp/Bus/ch1", "", 64, 0, "_tmp_bus_ch1"},
      {"a\\b/c", "P_", 64, 0, "P_a_b_c"},
      {"", "p", 64, -1, ""},
      {"abcd", "pre", 8, 0, "preabcd"},
      {"abcde", "pre", 8, -1, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    char out[64] = {};
    ASSERT_EQ(os_path_to_key(out, c.size, c.path, c.prefix), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(out, c.key);
    }
  }
}

TEST(OsShmTest, ViewsShareTheMappingAndReportItsSize) {
  const std::string name = "velk_os_shm_test_" + std::to_string(getpid());
  int mapping = pf::OpenMappingHandle(name, 8192, true, nullptr);
  ASSERT_GE(mapping, 0);
  auto* writer = static_cast<char*>(os_shm_attach(mapping, 0, 8192, 0));
  auto* reader =
      static_cast<char*>(os_shm_attach(mapping, 0, 0, OS_SHM_RDONLY));
  ASSERT_NE(writer, nullptr);
  ASSERT_NE(reader, nullptr);
  // Text written through one view must show up in the other, so both look at the same memory and
  // not at copies.
  std::strcpy(writer + 100, "shared");
  EXPECT_STREQ(reader + 100, "shared");
  // Flags 0x4 hold neither the read nor the write bit, so nothing is mapped.
  EXPECT_EQ(os_shm_attach(mapping, 0, 8192, 0x4), nullptr);
  os_shmid_ds status;
  // The 0xAB filling shows that OS_IPC_STAT clears the whole structure: without that, shm_reserved
  // would keep the pattern.
  std::memset(&status, 0xAB, sizeof(status));
  EXPECT_EQ(os_shm_ctl(mapping, OS_IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_segsz, 8192u);
  EXPECT_EQ(status.shm_reserved[0], 0u);
  EXPECT_EQ(os_shm_detach(writer), 0);
  EXPECT_EQ(os_shm_detach(reader), 0);
  EXPECT_EQ(os_shm_detach(reader), -1);
  EXPECT_EQ(os_shm_ctl(mapping, OS_IPC_RMID, nullptr), 0);
  // OS_IPC_RMID closed only the handle; the name has to be removed separately.
  pf::SharedMemory::Unlink(name);
}

TEST(OsTimeTest, TimeOfDayMatchesTheSystemClock) {
  os_timeval tv{};
  ASSERT_EQ(os_gettimeofday(&tv), 0);
  // The two clocks are read one after the other, so a second may tick over in between.
  EXPECT_NEAR(tv.tv_sec, static_cast<double>(time(nullptr)), 2);
  EXPECT_GE(tv.tv_usec, 0);
  EXPECT_LT(tv.tv_usec, 1000000);
  os_tm tm{};
  os_localtime_r(0, &tm);
  // Time 0 is 1 January 1970 in UTC but still 31 December 1969 in zones west of it, and the result
  // depends on the machine's zone.
  EXPECT_TRUE(tm.tm_year == 70 || tm.tm_year == 69);
  EXPECT_EQ(os_page_size() % 4096, 0);
  EXPECT_EQ(os_thread_self() & 0xFFFFFFFFu, 0xFFFFFFFEu);
}

}  // namespace
