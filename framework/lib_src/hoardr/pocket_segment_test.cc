/*
 * Drives segments through their whole life against real files in the fixture's folder: create or
 * look up by key, attach, detach, remove. Most checks rest on the attach count in the segment
 * header, which creation sets to 1 and every attach raises by one, so a segment with one live
 * attach reads 2. The creation reference goes only with POCKET_IPC_RMID, and the detach that
 * brings the count to 0 deletes the files. Some tests repeat the steps in a child process, to show
 * that the count is shared through the file while the table of mapped views is kept per process.
 */
#include "framework/lib_src/hoardr/pocket_segment.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/lib_src/hoardr/pocket_data_path.h"
#include "framework/lib_src/hoardr/pocket_offset.h"
#include "framework/lib_src/hoardr/pocket_test_folder.h"
#include "platform/child_test_support.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so the answer is about the name itself.
  return lstat(path.c_str(), &st) == 0;
}

std::string SegmentPath(int id) {
  std::string path;
  // The result code is dropped: when the folder is refused the path stays empty, and the checks
  // that use it fail.
  pocket_segment_path(static_cast<uint32_t>(id), &path);
  return path;
}

std::string KeyPath(int32_t key) {
  std::string path;
  pocket_key_path(key, &path);
  return path;
}

// The attach count in the header of the segment whose user area this is.
int32_t AttachCount(const void* user) {
  // Reads through the mapping, so the view must still be attached; after the last detach this
  // would fault.
  return pocket_get32(static_cast<const char*>(user) - kPocketSegmentHeaderSize,
                      kPocketSegmentCountWord);
}

// Whether the page holding the segment header of `user` is mapped.
bool HeaderIsMapped(const void* user) {
  auto header = reinterpret_cast<uintptr_t>(user) - kPocketSegmentHeaderSize;
  // mincore accepts only page-aligned addresses, so the header address is rounded down. It fails
  // on an unmapped page, and only that result counts: `resident` is ignored, since a mapped page
  // may be out of memory.
  auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(header / page * page), 1, &resident) ==
         0;
}

using PocketSegmentTest = PocketFolderTest;

TEST_F(PocketSegmentTest, NamesAreEightUpperCaseHexDigits) {
  EXPECT_EQ(pocket_segment_name(0x18790314), "pocket_18790314");
  // Digits are filled in from the right over a string of zeros: B, then A, and the loop stops when
  // the number reaches 0. For 0 it never runs.
  EXPECT_EQ(pocket_segment_name(0xab), "pocket_000000AB");
  EXPECT_EQ(pocket_segment_name(0), "pocket_00000000");
  EXPECT_EQ(pocket_segment_name(0xFFFFFFFF), "pocket_FFFFFFFF");
  EXPECT_EQ(KeyPath(0x1234), folder_ + "/pocket_00001234.mmk");
}

TEST_F(PocketSegmentTest, SecondExclusiveCreateFailsAndKeepsTheFirst) {
  constexpr int kFlags = POCKET_IPC_CREAT | POCKET_IPC_EXCL | 0660;
  int id = pocket_shmget(0x4242, 100, kFlags);
  ASSERT_GE(id, 0);
  // An exclusive create goes straight to making the key file, which already exists, so it fails
  // before a second segment is made.
  EXPECT_EQ(pocket_shmget(0x4242, 100, kFlags), -1);
  // A lookup ignores the size; 0 does not conflict with the 100 given at creation.
  EXPECT_EQ(pocket_shmget(0x4242, 0, 0), id);
  EXPECT_EQ(get_size_i(id), 124u);
  // Create without exclusive finds the existing segment.
  EXPECT_EQ(pocket_shmget(0x4242, 100, POCKET_IPC_CREAT), id);
}

TEST_F(PocketSegmentTest, MissingBackingFileDropsTheStaleKeyFile) {
  int id = pocket_shmget(7, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL);
  ASSERT_GE(id, 0);
  // Leaves the key file naming an id without a segment. The next lookup gets size 0 for that id,
  // deletes the key file and fails.
  ASSERT_EQ(unlink(SegmentPath(id).c_str()), 0);
  EXPECT_EQ(pocket_shmget(7, 0, 0), -1);
  EXPECT_FALSE(Exists(KeyPath(7)));
}

TEST_F(PocketSegmentTest, FilesGoAwayAtTheLastDetachAfterRemoval) {
  int id = pocket_shmget(9, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL);
  ASSERT_GE(id, 0);
  void* a = pocket_shmat(id, nullptr, 0);
  void* b = pocket_shmat(id, nullptr, POCKET_SHM_RDONLY);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, pocket_bad_address());
  ASSERT_NE(b, pocket_bad_address());
  // Seven bytes take in the NUL that the string comparison through the other view needs.
  std::memcpy(a, "shared", 7);
  EXPECT_STREQ(static_cast<const char*>(b), "shared");
  EXPECT_EQ(pocket_shmdt(a), 0);
  EXPECT_EQ(pocket_shmdt(b), 0);
  // The count went 1, 2, 3 with the attaches and back to 1, so the creation reference still holds
  // both files.
  EXPECT_TRUE(Exists(SegmentPath(id)));
  EXPECT_TRUE(Exists(KeyPath(9)));

  void* c = pocket_shmat(id, nullptr, 0);
  ASSERT_NE(c, pocket_bad_address());
  // The removal attaches for itself (2 to 3), drops the creation reference (2) and detaches (1).
  // What is left belongs to `c`, whose detach reaches 0 and deletes the segment and key files.
  EXPECT_EQ(pocket_shmctl(id, POCKET_IPC_RMID, nullptr), 0);
  EXPECT_TRUE(Exists(SegmentPath(id)));  // still attached
  EXPECT_EQ(pocket_shmdt(c), 0);
  EXPECT_FALSE(Exists(SegmentPath(id)));
  EXPECT_FALSE(Exists(KeyPath(9)));
}

// A new segment file is its header and zeros, exactly its total long, also
// when it is written in more than one piece.
TEST_F(PocketSegmentTest, NewFileIsHeaderThenZeros) {
  // The file is written in pieces of at most 1 MiB. With the 24-byte header these sizes give a
  // tiny file, exactly one page of 4096, one piece plus 24 bytes, exactly one piece, and three
  // pieces.
  for (size_t size : {size_t{1}, size_t{4096 - 24}, size_t{1} << 20,
                      (size_t{1} << 20) - 24, (size_t{2} << 20) + 5}) {
    SCOPED_TRACE(size);
    int id = pocket_shmget(0, size, POCKET_IPC_CREAT);
    ASSERT_GE(id, 0);
    std::ifstream in(SegmentPath(id), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), size + kPocketSegmentHeaderSize);
    int32_t header[6];
    std::memcpy(header, bytes.data(), sizeof(header));
    EXPECT_EQ(header[0], kPocketMagic);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], -1);
    EXPECT_EQ(header[3], id);
    EXPECT_EQ(header[4], static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(header[5], 1);
    // The buffer that carried the header is reused for later pieces; if it were not cleared first,
    // the header would show up again at 1 MiB.
    EXPECT_EQ(bytes.find_first_not_of('\0', sizeof(header)), std::string::npos);
  }
}

TEST_F(PocketSegmentTest, SizeQueryAndBadArguments) {
  int id = pocket_shmget(0, 1000, POCKET_IPC_CREAT);
  ASSERT_GE(id, 0);
  os_shmid_ds status{};
  EXPECT_EQ(pocket_shmctl(id, POCKET_IPC_STAT, &status), 0);
  EXPECT_EQ(status.shm_segsz, 1024u);
  // No segment was created under the next id, so its size reads as 0 and the query answers 22.
  EXPECT_EQ(pocket_shmctl(id + 1, POCKET_IPC_STAT, &status), 22);
  EXPECT_EQ(pocket_shmat(id + 1, nullptr, 0), nullptr);
  // Both values must be refused before the header is read, as it would lie 24 bytes in front of
  // them.
  EXPECT_EQ(pocket_shmdt(nullptr), -1);
  EXPECT_EQ(pocket_shmdt(pocket_bad_address()), -1);
}

TEST_F(PocketSegmentTest, FilesArePrivate) {
  int id = pocket_shmget(11, 16, POCKET_IPC_CREAT);
  ASSERT_GE(id, 0);
  struct stat st {};
  ASSERT_EQ(stat(SegmentPath(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PocketSegmentTest, UnsafeOrOverlongFoldersAreRefused) {
  std::string out;
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_EQ(pocket_data_path(&out), -1);
  EXPECT_EQ(pocket_shmget(0, 16, POCKET_IPC_CREAT), -1);
  // Restoring the mode alone makes the folder acceptable again, so the refusal came from the
  // permissions.
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_EQ(pocket_data_path(&out), 0);

  std::string overlong = folder_ + "/" + std::string(5000, 'x');
  setenv("POCKET_DATA_PATH", overlong.c_str(), 1);
  EXPECT_EQ(pocket_data_path(&out), -1);
  // The environment outlives this test body, so the variable is pointed back at the usable folder.
  setenv("POCKET_DATA_PATH", folder_.c_str(), 1);
}

TEST_F(PocketSegmentTest, SecondProcessSharesTheSegmentAndItsCount) {
  int id = pocket_shmget(13, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL);
  ASSERT_GE(id, 0);
  void* mine = pocket_shmat(id, nullptr, 0);
  ASSERT_NE(mine, pocket_bad_address());
  // Each step of the child has its own result, so a failing `rc` tells which one went wrong.
  int rc = velk::platform::RunInChild([] {
    int found = pocket_shmget(13, 0, 0);
    if (found < 0) return 1;
    void* theirs = pocket_shmat(found, nullptr, 0);
    if (theirs == nullptr || theirs == pocket_bad_address()) return 2;
    std::memcpy(theirs, "from child", 11);
    return pocket_shmdt(theirs) == 0 ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_STREQ(static_cast<const char*>(mine), "from child");
  // creation reference + our attach
  EXPECT_EQ(pocket_get32(static_cast<char*>(mine) - 24, 20), 2);
  EXPECT_EQ(pocket_shmdt(mine), 0);
}

TEST_F(PocketSegmentTest, AttachesOfOneProcessShareAViewAndEachIsCounted) {
  int id = pocket_shmget(17, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL);
  ASSERT_GE(id, 0);
  void* first = pocket_shmat(id, nullptr, 0);
  ASSERT_NE(first, pocket_bad_address());
  void* second = pocket_shmat(id, nullptr, 0);
  EXPECT_EQ(second, first);
  EXPECT_EQ(AttachCount(first), 3);  // the creation reference and both
  // A read-only attach skips the lookup of views already mapped and maps the file again, hence the
  // new address. Its count is changed through the file, yet shows in the first view.
  void* read_only = pocket_shmat(id, nullptr, POCKET_SHM_RDONLY);
  ASSERT_NE(read_only, pocket_bad_address());
  EXPECT_NE(read_only, first);
  EXPECT_EQ(AttachCount(first), 4);
  EXPECT_EQ(pocket_shmdt(read_only), 0);

  int rc = velk::platform::RunInChild([id, first] {
    // The view the child inherited is not counted for it: it maps its own.
    void* theirs = pocket_shmat(id, nullptr, 0);
    if (theirs == nullptr || theirs == pocket_bad_address()) return 1;
    // The inherited mapping still occupies `first` in the child, so a mapping of its own must land
    // elsewhere.
    if (theirs == first) return 2;
    if (AttachCount(theirs) != 4) return 3;
    if (pocket_shmdt(theirs) != 0) return 4;
    // The child's detach takes the count from 4 back to 3 and must unmap only its own view,
    // leaving the inherited one readable.
    return AttachCount(first) == 3 && HeaderIsMapped(first) ? 0 : 5;
  });
  EXPECT_EQ(rc, 0);

  ASSERT_EQ(pocket_shmdt(first), 0);
  // Two attaches share this view, so the first detach only lowers the counts. Stops here on
  // failure because the next lines touch the memory.
  ASSERT_TRUE(HeaderIsMapped(second));
  EXPECT_EQ(AttachCount(second), 2);
  std::memcpy(second, "still attached", 15);
  ASSERT_EQ(pocket_shmdt(second), 0);
  EXPECT_FALSE(HeaderIsMapped(second));
  EXPECT_TRUE(Exists(SegmentPath(id)));  // the creation reference keeps it
}

// Attaches and detaches of two segments in turn, each detach the last of its
// view: every attach finds its own segment, shares a view only with a live
// attach of the same segment, and counts once.
TEST_F(PocketSegmentTest, EachAttachFindsItsOwnSegmentWhateverWasDetached) {
  int ids[2] = {pocket_shmget(21, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL),
                pocket_shmget(22, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL)};
  ASSERT_GE(ids[0], 0);
  ASSERT_GE(ids[1], 0);
  auto id_of = [](const void* user) {
    return pocket_get32(
        static_cast<const char*>(user) - kPocketSegmentHeaderSize, 12);
  };
  for (int round = 0; round < 3; ++round) {
    // The order swaps each round. Round 0 ends by detaching segment 0, whose table entries are
    // kept for reuse; round 1 then attaches segment 1 with them, so a stale path or view left
    // inside would show.
    int first = round % 2;
    int other = 1 - first;
    void* a = pocket_shmat(ids[first], nullptr, 0);
    ASSERT_NE(a, pocket_bad_address());
    EXPECT_EQ(id_of(a), ids[first]);
    EXPECT_EQ(AttachCount(a), 2);
    void* b = pocket_shmat(ids[other], nullptr, 0);
    ASSERT_NE(b, pocket_bad_address());
    EXPECT_NE(b, a);
    EXPECT_EQ(id_of(b), ids[other]);
    EXPECT_EQ(AttachCount(b), 2);
    ASSERT_EQ(pocket_shmdt(a), 0);
    // The new view may or may not get the old address, so the checks go by the id in the header.
    void* again = pocket_shmat(ids[first], nullptr, 0);
    ASSERT_NE(again, pocket_bad_address());
    EXPECT_EQ(id_of(again), ids[first]);
    EXPECT_EQ(AttachCount(again), 2);
    // `b` is still attached, so this one shares its view: creation plus two attaches is 3, and two
    // detaches must follow.
    EXPECT_EQ(pocket_shmat(ids[other], nullptr, 0), b);
    EXPECT_EQ(AttachCount(b), 3);
    ASSERT_EQ(pocket_shmdt(b), 0);
    ASSERT_EQ(pocket_shmdt(b), 0);
    ASSERT_EQ(pocket_shmdt(again), 0);
  }
}

TEST_F(PocketSegmentTest, ConcurrentAttachesOfTwoProcessesKeepTheCount) {
  int id = pocket_shmget(15, 64, POCKET_IPC_CREAT | POCKET_IPC_EXCL);
  ASSERT_GE(id, 0);
  // Each process holds no other attach, so every pass maps the segment and unmaps it again,
  // changing the shared count twice.
  auto churn = [id] {
    for (int i = 0; i < 300; ++i) {
      void* user = pocket_shmat(id, nullptr, 0);
      if (user == nullptr || user == pocket_bad_address()) return 1;
      if (pocket_shmdt(user) != 0) return 2;
    }
    return 0;
  };
  // A plain fork lets parent and child run their loops at the same time, competing for the count.
  pid_t child = fork();
  // _exit ends the child without running the exit handlers or flushing the output buffers it
  // inherited from the test program.
  if (child == 0) _exit(churn());
  EXPECT_EQ(churn(), 0);
  int status = 0;
  // The child must have finished before the count is read, or one of its attaches could still be
  // included.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Only the creation reference is left: no increment was lost.
  void* user = pocket_shmat(id, nullptr, 0);
  ASSERT_NE(user, pocket_bad_address());
  EXPECT_EQ(pocket_get32(static_cast<char*>(user) - 24, 20), 2);
  EXPECT_EQ(pocket_shmctl(id, POCKET_IPC_RMID, nullptr), 0);
  EXPECT_EQ(pocket_shmdt(user), 0);
  EXPECT_FALSE(Exists(SegmentPath(id)));
}

}  // namespace
