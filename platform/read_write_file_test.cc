/*
 * Checks that ReadWriteFile puts new contents at a path only on Commit, and that the signal-safe
 * helpers make folders and replace files. The tests work on real files in a folder made fresh for
 * each of them, and look at the path itself through streams, stat and directory listings, not only
 * through the object under test. Where a test opens for writing, Open's flag decides what the copy
 * starts with: nothing when true, the old bytes when false.
 */
#include "platform/read_write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/signal_safe_file.h"

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// The folder's name joins the process id and the test's name, so neither tests of one program nor
// programs running side by side meet in it.
class ReadWriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velk_rw_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a killed run may have left this very folder; the tests that
    // count entries need it empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the path anew on each call, so it sees the file the path names now and not an open copy.
  // A missing file gives an empty string, just as an empty one does.
  std::string Content(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(ReadWriteFileTest, ReadsAndWritesShareOnePositionAndCutThere) {
  std::ofstream(dir_ / "f") << "0123456789";
  ReadWriteFile file;
  ASSERT_TRUE(file.Open((dir_ / "f").string(), false, nullptr));
  char head[4];
  EXPECT_EQ(file.Read(head, 4, nullptr), 4);
  // The read left the position at 4, so "ab" replaces the bytes 4 and 5 and the position becomes
  // 6; cutting there drops "6789".
  EXPECT_EQ(file.Write("ab", 2, nullptr), 2);
  uint64_t position = 0;
  ASSERT_TRUE(file.Position(&position, nullptr));
  EXPECT_EQ(position, 6u);
  ASSERT_TRUE(file.TruncateAtPosition(nullptr));
  uint64_t size = 0;
  ASSERT_TRUE(file.Size(&size, nullptr));
  EXPECT_EQ(size, 6u);
  ASSERT_TRUE(file.Commit(nullptr));
  // Commit also closes the file.
  EXPECT_FALSE(file.valid());
  EXPECT_EQ(Content(dir_ / "f"), "0123ab");
}

// A Flush carries the copy to the disk without putting it in place: the
// old file stays until Commit, which then keeps writes made after the Flush
// too and the old file's permissions.
TEST_F(ReadWriteFileTest, FlushLeavesTheOldFileUntilCommit) {
  fs::path path = dir_ / "save";
  std::ofstream(path) << "old save";
  // 0640 differs from the 0600 a new file gets, so the later check can tell kept permissions from
  // fresh ones.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ReadWriteFile file;
  ASSERT_TRUE(file.Open(path.string(), true, nullptr));
  EXPECT_EQ(file.Write("new", 3, nullptr), 3);
  ASSERT_TRUE(file.Flush(nullptr));
  EXPECT_EQ(Content(path), "old save");
  // The Flush does not move the position: these 5 bytes follow the first 3 and make "new save".
  EXPECT_EQ(file.Write(" save", 5, nullptr), 5);
  ASSERT_TRUE(file.Flush(nullptr));
  ASSERT_TRUE(file.Flush(nullptr));  // nothing new: nothing done
  ASSERT_TRUE(file.Commit(nullptr));
  EXPECT_EQ(Content(path), "new save");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // A default directory_iterator is the end, so the distance counts the entries: 1 is `save`
  // alone, without a copy beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
  EXPECT_FALSE(file.Flush(nullptr));  // closed
}

// Until Commit the file at the path is the old one, whole; a close without
// it (as a kill would) leaves that and no copy behind. Commit keeps the old
// file's permissions.
TEST_F(ReadWriteFileTest, ChangesReachThePathOnlyWhenCommitted) {
  fs::path path = dir_ / "save";
  std::ofstream(path) << "old save";
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // Both rounds write "new". An empty copy then holds just that; a copy of "old save" has its
  // first 3 bytes replaced and becomes "new save".
  struct Case {
    bool create;
    const char* expected;
  } kCases[] = {{true, "new"}, {false, "new save"}};
  for (const Case& c : kCases) {
    // The round before committed other contents. Truncating keeps the file's mode, so 0640 need
    // not be set again.
    std::ofstream(path, std::ios::trunc) << "old save";
    ReadWriteFile dropped;
    ASSERT_TRUE(dropped.Open(path.string(), c.create, nullptr));
    EXPECT_EQ(dropped.Write("new", 3, nullptr), 3);
    EXPECT_EQ(Content(path), "old save");
    dropped.Close();
    EXPECT_EQ(Content(path), "old save");
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 1) << "no copy is left behind";

    ReadWriteFile kept;
    ASSERT_TRUE(kept.Open(path.string(), c.create, nullptr));
    EXPECT_EQ(kept.Write("new", 3, nullptr), 3);
    ASSERT_TRUE(kept.Commit(nullptr));
    EXPECT_EQ(Content(path), c.expected);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
  // Opened and only read: nothing is copied or replaced.
  ReadWriteFile reader;
  ASSERT_TRUE(reader.Open(path.string(), false, nullptr));
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(reader.Commit(nullptr));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A file moved into place would have another inode number; the same one shows that Commit left
  // the file alone.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// The target exists and the link holds its full path, so an Open that followed the link would
// succeed. ELOOP therefore comes from the link itself.
TEST_F(ReadWriteFileTest, LinkAtThePathIsNotFollowed) {
  std::ofstream(dir_ / "target") << "elsewhere";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  ReadWriteFile file;
  int error = 0;
  EXPECT_FALSE(file.Open((dir_ / "link").string(), false, &error));
  EXPECT_EQ(error, ELOOP);
  EXPECT_EQ(Content(dir_ / "target"), "elsewhere");
}

TEST_F(ReadWriteFileTest, OpeningReportsTheSystemError) {
  struct Case {
    const char* name;
    bool create;
    int error;
  } kCases[] = {
      {"missing", false, ENOENT},
      {"no_folder/f", true, ENOENT},
      {"a_folder", false, EISDIR},
  };
  // Must come before the loop, or the third case would meet ENOENT instead of EISDIR.
  fs::create_directories(dir_ / "a_folder");
  for (const Case& c : kCases) {
    ReadWriteFile file;
    int error = 0;
    EXPECT_FALSE(file.Open((dir_ / c.name).string(), c.create, &error))
        << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  ReadWriteFile created;
  ASSERT_TRUE(created.Open((dir_ / "new").string(), true, nullptr));
  // Nothing was written, yet the new file must appear, with 0600 since no old file lends its
  // permissions.
  ASSERT_TRUE(created.Commit(nullptr));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ReadWriteFileTest, SignalSafeWriteMakesTheFoldersAndReplaces) {
  fs::path folder = dir_ / "a" / "b";
  ASSERT_TRUE(MakeFoldersSignalSafe(folder.c_str()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(MakeFoldersSignalSafe(folder.c_str()));
  fs::path file = folder / "m";
  ASSERT_TRUE(WriteFileSignalSafe(file.c_str(), "longer text", 11, nullptr));
  // Shorter than the first text on purpose: 5 bytes written over 11 without cutting would leave
  // "shortr text".
  ASSERT_TRUE(WriteFileSignalSafe(file.c_str(), "short", 5, nullptr));
  EXPECT_EQ(Content(file), "short");
  int error = 0;
  EXPECT_FALSE(
      WriteFileSignalSafe((dir_ / "none" / "m").c_str(), "x", 1, &error));
  EXPECT_EQ(error, ENOENT);
  std::ofstream(dir_ / "plain") << "x";
  // A name that exists is enough only if it is a folder; a plain file there is a failure.
  EXPECT_FALSE(MakeFoldersSignalSafe((dir_ / "plain").c_str()));
}

}  // namespace
}  // namespace velk::platform
