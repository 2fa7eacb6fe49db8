/*
 * Checks the path cuts with tables of literal paths, and the module and program lookups against
 * what the platform layer reports for the running test. Output strings mostly start as "old", so a
 * row shows whether a call replaced, cleared or left its output.
 */
#include "sdk/common/path_util.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

TEST(PathUtilTest, FolderPartKeepsTheLastSeparator) {
  struct Case {
    const char16_t* text;
    bool ok;
    std::u16string folder;
  } kCases[] = {
      {u"a/b/c.txt", true, u"a/b/"},
      {u"a\\b\\c.txt", true, u"a\\b\\"},  // outside input with "\"
      {u"a\\b/c.txt", true, u"a\\b/"},
      {u"c.txt", true, u"c.txt"},
      {nullptr, false, u""},
  };
  for (const Case& c : kCases) {
    std::u16string out = u"old";
    EXPECT_EQ(FolderOfPath(c.text, &out), c.ok);
    EXPECT_EQ(out, c.folder);
  }
  std::u16string out = u"old";
  EXPECT_FALSE(PathFolderPart(u"a/b", 0, &out));
  EXPECT_EQ(out, u"");
  // The length ends the text before "/c", so the last separator seen is the one after "a".
  EXPECT_TRUE(PathFolderPart(u"a/b/c", 3, &out));  // "a/b" only
  EXPECT_EQ(out, u"a/");
}

TEST(PathUtilTest, ParentFolders) {
  struct Case {
    std::u16string path;
    std::u16string parent_of;
    std::u16string parent_folder;
  } kCases[] = {
      {u"/a/b//", u"/a/b/", u"/a"},
      {u"/a/b", u"/a", u"/a"},
      {u"C:\\a\\b\\\\", u"C:\\a\\b\\", u"C:\\a"},
      {u"name", u"", u""},
      {u"/name", u"", u""},
      {u"/" + std::u16string(520, u'x') + u"/y",
       u"/" + std::u16string(520, u'x'), u""},  // too long for the fixed buffer
  };
  // The two functions differ on separators at the end: for "/a/b//" the plain cut drops only the
  // last one and leaves "/a/b/", while the other trims to "/a/b" first and gives "/a".
  for (const Case& c : kCases) {
    EXPECT_EQ(ParentFolderOf(c.path), c.parent_of) << WideToUtf8(c.path);
    std::u16string out = u"old";
    GetParentFolderOfPath(c.path, &out);
    EXPECT_EQ(out, c.parent_folder) << WideToUtf8(c.path);
  }
}

TEST(PathUtilTest, PlacesOfTheModuleAndTheProgram) {
  std::u16string module;
  ASSERT_TRUE(GetCurrentModuleFilePath(&module));
  // Linked into this test program, the module is the program.
  EXPECT_EQ(WideToUtf8(module), platform::ExecutablePath());
  std::u16string folder;
  ASSERT_TRUE(GetCurrentModuleFolder(&folder));
  // Equal to the executable's folder only because the library is linked into the test program.
  EXPECT_EQ(WideToUtf8(folder), platform::ExecutableDir());
  ASSERT_TRUE(GetExeDirectory(&folder));
  EXPECT_EQ(WideToUtf8(folder), platform::ExecutableDir());
  std::u16string name;
  ASSERT_TRUE(GetExeNameWithoutExtension(&name));
  // Tied to the name of the test binary; renaming that target means changing this too.
  EXPECT_EQ(name, u"velk_info_test");
  EXPECT_FALSE(GetCurrentModuleFilePath(nullptr));
  EXPECT_FALSE(GetExeDirectory(nullptr));
}

TEST(PathUtilTest, ExecutableNames) {
  struct Case {
    std::u16string file;
    bool ok;
    std::u16string name;
  } kCases[] = {
      {u"Run.exe", true, u"Run"},
      {u"Run", true, u"Run"},          // programs here have no extension
      {u"RUN.EXE", true, u"RUN.EXE"},  // the cut is case-sensitive
      {u"a.exe.exe", true, u"a"},
      {u".exe", false, u""},
      {u"", false, u"old"},
  };
  for (const Case& c : kCases) {
    // An empty file name is refused before anything is written, so "old" survives; ".exe" also
    // fails, but only after its empty result is stored.
    std::u16string out = u"old";
    EXPECT_EQ(ExeNameWithoutExtension(c.file, &out), c.ok)
        << WideToUtf8(c.file);
    EXPECT_EQ(out, c.name) << WideToUtf8(c.file);
  }
}

}  // namespace
}  // namespace velk
