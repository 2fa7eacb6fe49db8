/*
 * Runs the exclusive-file functions against real files in a scratch folder and checks the result
 * by reading back contents, permission bits and entry counts. The fixture makes the folder before
 * a test and deletes it afterwards, so counts start from an empty folder. Write seeds files and
 * Read looks at them through its own stream, apart from the handle under test. The later tests set
 * files named like unfinished copies beside near misses, then check both the returned count and
 * which names survive.
 */
#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velk::platform {
namespace {

namespace fs = std::filesystem;

// The span points into `s` and copies nothing. Passing a temporary, as in
// `Append(Bytes("-tail"))`, works because the temporary lives until the end of the full call
// expression.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class ExclusiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test processes running at once out of each other's folder, where
    // TearDown would delete files still in use.
    dir_ = fs::path(::testing::TempDir()) /
           ("exclusive_file_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the content is in the file before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // A file that cannot be opened also reads as "", so an expected empty result does not by itself
  // prove that the file exists.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Counts the direct entries of the folder, subfolders included, without going down into them. A
  // temporary copy left behind shows up as one entry too many.
  size_t FileCount() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(ExclusiveFileTest, MissingFileIsNotCreated) {
  std::string path = (dir_ / "missing").string();
  EXPECT_FALSE(ExclusiveFile::OpenExisting(path).has_value());
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ExclusiveFileTest, SecondWriterIsRefusedWhileTheFirstHoldsTheFile) {
  std::string path = Write("held", "x");
  auto first = ExclusiveFile::OpenExisting(path);
  ASSERT_TRUE(first.has_value());
  // Both opens come from this one process, so the lock has to conflict between two separate opens
  // and not merely between processes.
  EXPECT_FALSE(ExclusiveFile::OpenExisting(path).has_value());
  first.reset();
  EXPECT_TRUE(ExclusiveFile::OpenExisting(path).has_value());
}

TEST_F(ExclusiveFileTest, CreateOrReplaceEmptiesOnlyAFileItCanHold) {
  int error = 0;
  std::string fresh = (dir_ / "fresh").string();
  // The returned handle is a temporary that dies with this statement, so the file is no longer
  // held when it is read below.
  ASSERT_TRUE(ExclusiveFile::CreateOrReplace(fresh, &error).has_value());
  EXPECT_EQ(Read(fresh), "");

  std::string old = Write("old", "previous");
  auto held = ExclusiveFile::OpenExisting(old);
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(ExclusiveFile::CreateOrReplace(old, &error).has_value());
  // The old content must survive the refusal, which fixes the order inside CreateOrReplace: take
  // the lock first, empty the file after.
  EXPECT_EQ(Read(old), "previous");
  held.reset();
  auto replaced = ExclusiveFile::CreateOrReplace(old, &error);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(Read(old), "");

  std::string link = (dir_ / "link").string();
  fs::create_symlink(old, link);
  EXPECT_FALSE(ExclusiveFile::CreateOrReplace(link, &error).has_value());
}

TEST_F(ExclusiveFileTest, AppendsAtTheEndAndTruncatesBack) {
  std::string path = Write("grow", "head");
  auto file = ExclusiveFile::OpenExisting(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->Size(), 4u);
  ASSERT_TRUE(file->Append(Bytes("-tail")));
  // The handle is still open here, so Append must have passed its bytes to the system before
  // returning. The length goes from 4 to 9 and Truncate(4) brings it back.
  EXPECT_EQ(Read(path), "head-tail");
  ASSERT_TRUE(file->Truncate(4));
  EXPECT_EQ(Read(path), "head");
}

TEST_F(ExclusiveFileTest, UniqueFilesAreFreshAndPrivate) {
  auto a = CreateUniqueFile(dir_.string(), "TempFile");
  auto b = CreateUniqueFile(dir_.string(), "TempFile");
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(fs::file_size(*a), 0u);
  struct stat st {};
  ASSERT_EQ(stat(a->c_str(), &st), 0);
  // The mask drops the file type bits of `st_mode`, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(CreateUniqueFile((dir_ / "no" / "such").string(), "x"));
}

TEST_F(ExclusiveFileTest, ReplacementKeepsPermissionsAndLeavesNoStrayFile) {
  std::string path = Write("target", "old contents");
  // 0751 differs from the 0600 a fresh file starts with, so finding it afterwards shows the mode
  // was carried over from the old file.
  ASSERT_EQ(chmod(path.c_str(), 0751), 0);
  ASSERT_TRUE(ReplaceFileContents(path, Bytes("new")));
  EXPECT_EQ(Read(path), "new");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0751u);
  EXPECT_EQ(FileCount(), 1u);
}

TEST_F(ExclusiveFileTest, FailedReplacementLeavesTheTargetAlone) {
  // A folder at the target path cannot be replaced by a file.
  fs::create_directories(dir_ / "folder");
  // The target exists but is a folder. The count of 1 below is that folder alone, so the fresh
  // copy must have been removed on failure too.
  EXPECT_FALSE(ReplaceFileContents((dir_ / "folder").string(), Bytes("x")));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(FileCount(), 1u);
}

// A copy that brings its own permissions takes them over the old file's, and
// a failure names its cause.
TEST_F(ExclusiveFileTest, ReplacementTakesGivenPermissionsAndNamesAFailure) {
  std::string path = Write("installed", "old contents");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  int error = 0;
  // The old file has 0600 and the request is 0444, so the two sources of permissions cannot be
  // confused in the check.
  ASSERT_TRUE(ReplaceFileContents(
      path, Bytes("new"), Replacement{Durability::kAtomicOnly, 0444}, &error));
  EXPECT_EQ(Read(path), "new");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);

  fs::create_directories(dir_ / "folder");
  EXPECT_FALSE(ReplaceFileContents((dir_ / "folder").string(), Bytes("x"),
                                   Replacement{}, &error));
  EXPECT_EQ(error, EISDIR);
  // Here the parent folder is missing, so the fresh file cannot be made beside the target, and the
  // error is that of the creation.
  EXPECT_FALSE(ReplaceFileContents((dir_ / "none/file").string(), Bytes("x"),
                                   Replacement{}, &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(FileCount(), 2u);
}

// A replacement killed before its rename leaves its fresh copy; the next
// open of the store removes such copies, never one a live writer holds,
// a link, or a file of another name.
TEST_F(ExclusiveFileTest, LeftOverCopiesOfAKilledReplacementAreRemoved) {
  const std::string target = Write("doc.json", "whole");
  const std::string dir = dir_.string();
  // The kill: a child that made its copy and died before the rename.
  pid_t child = fork();
  // The child leaves through `_exit`, which skips the test framework's exit handlers and TearDown;
  // otherwise it would delete the folder the parent still uses. Its exit code tells the parent
  // whether the copy was made.
  if (child == 0) {
    auto fresh = CreateUniqueFile(dir, ReplacementPrefix(target));
    if (fresh) std::ofstream(*fresh) << "half";
    _exit(fresh ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto other = CreateUniqueFile(dir, ReplacementPrefix(dir + "/other.json"));
  ASSERT_TRUE(other);
  auto held = CreateUniqueFile(dir, ReplacementPrefix(target));
  ASSERT_TRUE(held);
  // This descriptor plays the live writer. flock grants an exclusive lock on a read-only
  // descriptor as well, and the lock lasts until `close(held_fd)`.
  int held_fd = open(held->c_str(), O_RDONLY);
  ASSERT_GE(held_fd, 0);
  ASSERT_EQ(flock(held_fd, LOCK_EX), 0);
  // "Link01" has the six characters of a real copy's random part, so only its being a link
  // protects this entry. "toolong1" has eight and fails on the name alone.
  fs::create_symlink(target, dir_ / ".doc.json.Link01");
  Write(".doc.json.toolong1", "kept");

  // Only the child's copy qualifies: `held` is locked, `other` belongs to another base name, and
  // the last two entries are a link and a name of the wrong length.
  EXPECT_EQ(RemoveLeftOverReplacements(dir, "doc.json"), 1);
  EXPECT_EQ(Read(target), "whole");
  EXPECT_TRUE(fs::exists(*held)) << "a live writer's copy";
  EXPECT_TRUE(fs::exists(*other)) << "another file's copy";
  EXPECT_TRUE(fs::is_symlink(dir_ / ".doc.json.Link01"));
  EXPECT_TRUE(fs::exists(dir_ / ".doc.json.toolong1"));
  // Without a base name every file's copy goes.
  EXPECT_EQ(RemoveLeftOverReplacements(dir), 1);
  EXPECT_FALSE(fs::exists(*other));
  // Closing the only descriptor of that open file releases its lock, so the same sweep that passed
  // over the copy before now removes it.
  close(held_fd);
  EXPECT_EQ(RemoveLeftOverReplacements(dir), 1);
  EXPECT_FALSE(fs::exists(*held));
}

// Named files' copies go in one pass; another file's copy and the named
// files themselves stay.
TEST_F(ExclusiveFileTest, LeftOverCopiesOfEachNamedFileGo) {
  const std::string dir = dir_.string();
  Write("doc.json", "whole");
  Write(".doc.json.Ab12Cd", "a killed writer's copy");
  Write(".doc.json.purge.Zz99Yy", "a killed purge's copy");
  Write(".other.json.Qq11Ww", "another file's copy");
  const std::string named[] = {"doc.json", "doc.json.purge"};
  // The second copy needs its own entry in the list: after ".doc.json." its name goes on with
  // "purge.Zz99Yy", twelve characters instead of six, so "doc.json" alone does not cover it.
  EXPECT_EQ(RemoveLeftOverReplacements(dir, named), 2);
  EXPECT_FALSE(fs::exists(dir_ / ".doc.json.Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir_ / ".doc.json.purge.Zz99Yy"));
  EXPECT_EQ(Read(dir + "/.other.json.Qq11Ww"), "another file's copy");
  EXPECT_EQ(Read(dir + "/doc.json"), "whole");
  // An empty list means no files, unlike an empty `base_name`, which means any file. The copy of
  // other.json is still there and must not be counted.
  EXPECT_EQ(RemoveLeftOverReplacements(dir, std::span<const std::string>()), 0);
}

// A folder of files others name may hold one whose name has a copy's form:
// what the caller keeps stays, every other left-over copy goes.
TEST_F(ExclusiveFileTest, LeftOverCopiesGoButTheKeptNamesStay) {
  const std::string dir = dir_.string();
  Write(".save.dat.Ab12Cd", "a file of its own");
  Write(".save.dat.Zz99Yy", "a killed writer's copy");
  Write("save.dat", "whole");
  // Both dotted names have the form of a copy, so only this callback tells them apart.
  auto keep = [](const std::string& name) {
    return name == ".save.dat.Ab12Cd";
  };
  EXPECT_EQ(RemoveLeftOverReplacements(dir, keep), 1);
  EXPECT_EQ(Read(dir + "/.save.dat.Ab12Cd"), "a file of its own");
  EXPECT_FALSE(fs::exists(dir_ / ".save.dat.Zz99Yy"));
  EXPECT_EQ(Read(dir + "/save.dat"), "whole");
}

// Folders below are swept in the same walk, a kept name is asked by its path
// below the top, and a link to a folder elsewhere is not followed.
TEST_F(ExclusiveFileTest, LeftOverCopiesGoFromEveryFolderBelow) {
  // This folder lies beside `dir_`, not in it, so TearDown does not reach it and the test removes
  // it itself at the end.
  const fs::path outside = dir_.string() + "_outside";
  fs::create_directories(outside);
  std::ofstream(outside / ".other.dat.Zz22Xx") << "outside the walk";
  fs::create_directories(dir_ / "a/b");
  Write("a/b/.save.dat.Qq11Ww", "a killed writer's copy, two folders down");
  Write("a/.kept.dat.Aa11Bb", "a file of its own");
  fs::create_directory_symlink(outside, dir_ / "a/link");
  std::vector<std::string> asked;
  auto keep = [&asked](const std::string& path) {
    asked.push_back(path);
    return path == "a/.kept.dat.Aa11Bb";
  };
  EXPECT_EQ(RemoveLeftOverReplacements(dir_.string(), keep), 1);
  EXPECT_FALSE(fs::exists(dir_ / "a/b/.save.dat.Qq11Ww"));
  EXPECT_EQ(Read(dir_.string() + "/a/.kept.dat.Aa11Bb"), "a file of its own");
  EXPECT_EQ(Read((outside / ".other.dat.Zz22Xx").string()), "outside the walk");
  // Every copy-form name is asked by its path; none through the link.
  std::sort(asked.begin(), asked.end());
  // Directory order is unspecified, hence the sort before comparing. The list also proves that
  // `keep` was not asked about a path under "a/link".
  EXPECT_EQ(asked, (std::vector<std::string>{"a/.kept.dat.Aa11Bb",
                                             "a/b/.save.dat.Qq11Ww"}));
  fs::remove_all(outside);
}

}  // namespace
}  // namespace velk::platform
