/*
 * Runs the name rules and the mapping of file errors over tables of names and expected answers.
 * The names need no files, since the functions look only at the text. Several rows sit just beside
 * a rule, such as a part that merely begins with dots, to show that whole parts are compared.
 */
#include "sdk/modules/velk_sdk/storage/storage_file_name.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_error.h"
#include "sdk/modules/velk_sdk/storage/storage_error.h"

namespace velk {
namespace {

TEST(NormalizeStorageFileNameTest, NamesOfOneFileMeetInOneForm) {
  struct Case {
    const char* given;
    const char* normalized;
  } kCases[] = {
      {"saves/slot1.sav", "saves\\slot1.sav"},
      {"saves\\slot1.sav", "saves\\slot1.sav"},
      {"saves//slot1.sav", "saves\\slot1.sav"},
      {"/slot1.sav", "slot1.sav"},
      {"\\\\\\\\slot1.sav", "slot1.sav"},  // four leading: all go
      {"a\\\\\\b", "a\\\\b"},              // three become two
      {"a/\\b", "a\\b"},
      {"///", ""},
      {"", ""},
      {"saves/../x", "saves\\..\\x"},  // kept; refused by the check
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(NormalizeStorageFileName(c.given), c.normalized) << c.given;
    // The rows are ASCII, so widening each char by itself gives the UTF-16 form, and one table
    // serves both overloads.
    std::u16string wide(c.given,
                        c.given + std::char_traits<char>::length(c.given));
    std::u16string expected(
        c.normalized,
        c.normalized + std::char_traits<char>::length(c.normalized));
    EXPECT_EQ(NormalizeStorageFileNameW(wide), expected) << c.given;
  }
}

// Only a part that is exactly ".." is refused, so "..x" and "y.." pass. The path is not resolved:
// "saves/../x" is refused although it would end inside the folder.
TEST(IsStorageNameInsideFolderTest, RefusesNamesThatLeaveTheFolder) {
  struct Case {
    const char16_t* name;
    bool inside;
  } kCases[] = {
      {u"slot1.sav", true},
      {u"saves\\slot1.sav", true},
      {u"saves/deep/slot1.sav", true},
      {u"..x\\y..", true},
      {u"a\\.\\b", true},
      {u"..", false},
      {u"..\\outside", false},
      {u"saves\\..\\..\\outside", false},
      {u"saves/../x", false},
      {u"saves\\..", false},
      {u"\\etc\\passwd", false},
      {u"/etc/passwd", false},
      {u"C:\\Windows\\x", false},
      {u"c:x", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsStorageNameInsideFolder(c.name), c.inside);
  }
}

// Each errno passes two mappings, first to a Win32 code and then to a storage result, so a row
// fails if either of them changes. EINVAL and 0 come out alike, while the other rows each have a
// result of their own.
TEST(MapWin32ErrorToResultTest, FileErrnoBecomesTheStorageResult) {
  struct Case {
    int error;
    int result;
  } kCases[] = {
      {ENOENT, 1000}, {ENOTDIR, 1023}, {EMFILE, 1024}, {EACCES, 1025},
      {EBADF, 1026},  {EBUSY, 1027},   {ENOLCK, 1028}, {ENOSPC, 1029},
      {EMLINK, 1030}, {EINVAL, 1002},  {0, 1002},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MapWin32ErrorToResult(platform::Win32ErrorOfErrno(c.error),
                                    kErrorOpenFileFailed),
              c.result)
        << "errno " << c.error;
  }
}

// Only the last part counts, and "..." or ".hidden" is a file because it is more than a single
// dot.
TEST(IsStorageNameOfAFileTest, RefusesNamesOfFolders) {
  struct Case {
    const char16_t* name;
    bool file;
  } kCases[] = {
      {u"slot1.sav", true}, {u"saves\\slot1.sav", true}, {u".hidden", true},
      {u"...", true},       {u"saves\\.x", true},        {u"", false},
      {u".", false},        {u"saves\\", false},         {u"saves/", false},
      {u"saves\\.", false}, {u"saves/.", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsStorageNameOfAFile(c.name), c.file) << std::string(
        c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

// A dot matters only when it is the whole part, whether that part comes first, in the middle or
// last.
TEST(IsStorageNameWithoutDotPartTest, RefusesOtherSpellingsOfAFile) {
  struct Case {
    const char16_t* name;
    bool one_form;
  } kCases[] = {
      {u"slot1.sav", true},  {u".hidden", true},      {u"saves\\..x", true},
      {u"...", true},        {u"./slot1.sav", false}, {u".\\slot1.sav", false},
      {u"saves/./x", false}, {u"saves\\.\\x", false}, {u"saves\\.", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(IsStorageNameWithoutDotPart(c.name), c.one_form) << std::string(
        c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
}

}  // namespace
}  // namespace velk
