/*
 * Exercises the file helpers against a real file system. A fixture gives every test its own
 * temporary folder and deletes it afterwards, so tests share no files and may reuse names. Input
 * files are written with plain streams and deletions are checked with lstat, so a fault in one
 * helper is not hidden by another; folders are mostly made and checked with the helpers
 * themselves. The version test reads the record that this program declares for itself.
 */
#include "sdk/common/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/file_system.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "sdk/common/path_util.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

void WriteFile(const std::string& path, const std::string& content) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the caller reads it. Binary mode keeps the bytes as given.
  std::ofstream(path, std::ios::binary) << content;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, so a link whose target is gone still counts as existing; stat
  // would report it missing.
  return lstat(path.c_str(), &st) == 0;
}

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = platform::TempDir() + "/velk_files_XXXXXX";
    // mkdtemp replaces the six X's in place, so `pattern` must be writable, and root_ is taken
    // from it only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { platform::RemoveTree(root_, true, true, nullptr); }
  std::string P(const std::string& relative) const {
    return root_ + "/" + relative;
  }
  std::u16string W(const std::string& relative) const {
    return Utf8ToWide(P(relative));
  }

  std::string root_;
};

TEST_F(FileUtilTest, ReadsWholeFilesAndTheirSizes) {
  // The explicit length keeps the zero byte inside the content: 4 + 1 + 4 = 9 bytes. Built from
  // the bare literal, the string would end at "head".
  std::string content("head\0tail", 9);
  WriteFile(P("data.bin"), content);
  WriteFile(P("empty"), "");
  EXPECT_EQ(ReadFileToString(W("data.bin")), content);
  EXPECT_EQ(ReadFileToString(W("empty")), "");
  EXPECT_EQ(ReadFileToString(W("missing")), "");
  EXPECT_EQ(ReadFileToString(Utf8ToWide(root_)), "");  // a folder

  // Starts at a value no file here has, so the 9 below must have been written by the call.
  uint64_t size = 99;
  EXPECT_TRUE(GetFileSize(W("data.bin"), &size));
  EXPECT_EQ(size, 9u);
  EXPECT_FALSE(GetFileSize(W("missing"), &size));
  EXPECT_FALSE(GetFileSize(W("data.bin"), nullptr));
  EXPECT_EQ(GetFileSize64(W("data.bin")), 9u);
  // An empty file also has size 0, so only GetFileSize, with its separate result, tells a missing
  // file from an empty one.
  EXPECT_EQ(GetFileSize64(W("missing")), 0u);

  EXPECT_TRUE(IsDirectory(Utf8ToWide(root_)));
  EXPECT_FALSE(IsDirectory(W("data.bin")));
  EXPECT_FALSE(IsDirectory(W("missing")));
}

TEST_F(FileUtilTest, CreatesEveryLevelOfAFolder) {
  struct Case {
    std::string relative;
    bool ok;
    std::string must_exist;
  } kCases[] = {
      {"x/y/", true, "x/y"},  // a separator at the end
      {"x\\z\\w", true, "x/z/w"}, {"x/y", true, "x/y"},  // already there
      {"file", false, ""},                               // a file of that name
      {"file/sub", false, ""},
  };
  // Must exist before the loop: the last two cases need a plain file standing where a folder is
  // wanted, once as the final level and once as a parent.
  WriteFile(P("file"), "f");
  // The order matters: the first case creates x/y, which the third then finds in place.
  for (const Case& c : kCases) {
    EXPECT_EQ(CreateDirectoryRecursively(W(c.relative)), c.ok) << c.relative;
    if (!c.must_exist.empty()) {
      EXPECT_TRUE(IsDirectory(W(c.must_exist))) << c.relative;
    }
  }
  EXPECT_FALSE(CreateDirectoryRecursively(u""));
  EXPECT_TRUE(CreateParentFolder(W("p/q/file.txt")));
  EXPECT_TRUE(IsDirectory(W("p/q")));
  EXPECT_FALSE(Exists(P("p/q/file.txt")));
  // A name without a separator has no parent part to create, and that counts as failure.
  EXPECT_FALSE(CreateParentFolder(u"bare_name"));
}

TEST_F(FileUtilTest, CopyDirPutsTheSourceIntoANewTarget) {
  ASSERT_TRUE(CreateDirectoryRecursively(W("save/slot1")));
  WriteFile(P("save/slot1/game.sav"), "progress");
  ASSERT_TRUE(CreateDirectoryRecursively(W("elsewhere")));
  WriteFile(P("elsewhere/private"), "private");
  // The link leads out of the tree to be copied; following it would bring elsewhere/private into
  // the backup.
  ASSERT_EQ(symlink(P("elsewhere").c_str(), P("save/link").c_str()), 0);

  // Neither backup nor today exists yet. The source keeps its own name below the target, hence
  // backup/today/save and not the contents of save directly in today.
  EXPECT_TRUE(CopyDir(W("save"), W("backup/today")));
  EXPECT_EQ(ReadFileToString(W("backup/today/save/slot1/game.sav")),
            "progress");
  // The link came over as a link, not as a copy of what it points to.
  struct stat st {};
  ASSERT_EQ(lstat(P("backup/today/save/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  EXPECT_FALSE(CopyDir(W("no_such"), W("backup")));
  // The target lies inside the source, where a copy would keep meeting its own output, so it must
  // be refused.
  EXPECT_FALSE(CopyDir(W("save"), W("save/inside")));
  WriteFile(P("plain"), "p");
  // `plain` is a file, so the target folder below it cannot be created.
  EXPECT_FALSE(CopyDir(W("save"), W("plain/x")));
}

TEST_F(FileUtilTest, DeleteKeepsFoldersUnlessAskedAndStaysInTheTree) {
  ASSERT_TRUE(CreateDirectoryRecursively(W("cache/a/b")));
  ASSERT_TRUE(CreateDirectoryRecursively(W("outside")));
  WriteFile(P("cache/top"), "1");
  WriteFile(P("cache/a/b/deep"), "2");
  WriteFile(P("outside/keep"), "3");
  // A link inside the tree to a folder outside it: the deletion must remove the link and leave
  // outside/keep alone.
  ASSERT_EQ(symlink(P("outside").c_str(), P("cache/a/out").c_str()), 0);

  // The first pass keeps folders, so cache/a/b survives for the second pass to remove. The
  // separator at the end of the path must make no difference.
  EXPECT_TRUE(DeleteDirAndFile(W("cache/"), false, false));
  EXPECT_TRUE(IsDirectory(W("cache/a/b")));
  EXPECT_FALSE(Exists(P("cache/top")));
  EXPECT_FALSE(Exists(P("cache/a/b/deep")));
  EXPECT_FALSE(Exists(P("cache/a/out")));
  EXPECT_EQ(ReadFileToString(W("outside/keep")), "3");

  EXPECT_TRUE(DeleteDirAndFile(W("cache"), true, false));
  EXPECT_FALSE(Exists(P("cache")));
  EXPECT_TRUE(DeleteDirAndFile(W("cache"), true, false));  // already gone
  // An empty path fails even with continue_on_error, unlike a missing folder, which counts as
  // deleted.
  EXPECT_FALSE(DeleteDirAndFile(u"", true, true));
}

TEST_F(FileUtilTest, Md5FileNamesKeepTheLastExtension) {
  ASSERT_TRUE(CreateDirectoryRecursively(W("dir")));
  // MD5 of the three bytes "abc", which the loop writes into each file; the expected names
  // therefore differ only in the extension.
  const std::string kAbc = "900150983cd24fb0d6963f7d28e17f72";
  struct Case {
    std::string name;
    std::string expected;
  } kCases[] = {
      {"pic.tar.gz", kAbc + ".gz"},
      {"README", kAbc},
      {"trailing.", kAbc},
      {"Photo.PNG", kAbc + ".PNG"},
  };
  for (const Case& c : kCases) {
    WriteFile(P("dir/" + c.name), "abc");
    std::string out;
    EXPECT_TRUE(GenerateMd5Filename(P("dir/" + c.name), &out)) << c.name;
    EXPECT_EQ(out, c.expected);
  }
  // A marker value: the last check shows that none of the three failures touched the output.
  std::string out = "old";
  EXPECT_FALSE(GenerateMd5Filename(P("dir/missing"), &out));
  EXPECT_FALSE(GenerateMd5Filename("", &out));
  // The byte 0xFF occurs nowhere in valid UTF-8, so the path cannot be converted.
  EXPECT_FALSE(GenerateMd5Filename(P("dir/\xFF"), &out));  // not UTF-8
  EXPECT_EQ(out, "old");
}

// The version record is the linking module's own; this test program is one.
VELK_MODULE_FILE_VERSION(1, 9, 8, 0);

TEST_F(FileUtilTest, VersionsComeFromTheModuleRecord) {
  std::string version = "v";
  ASSERT_TRUE(GetCurrentModuleVersion(&version));
  EXPECT_EQ(version, "v1.9.8.0");  // appended
  std::u16string exe;
  ASSERT_TRUE(GetCurrentModuleFilePath(&exe));
  // GetFileVersion appends as well, so the earlier text has to go before an exact comparison.
  version.clear();
  EXPECT_TRUE(GetFileVersion(exe, &version));
  EXPECT_EQ(version, "1.9.8.0");

  WriteFile(P("notes.txt"), "no version here");
  version.clear();
  EXPECT_FALSE(GetFileVersion(W("notes.txt"), &version));
  EXPECT_EQ(version, "");
  EXPECT_FALSE(GetFileVersion(exe, nullptr));
}

}  // namespace
}  // namespace velk
