/*
 * Exercises ParsePackFileList on lists built in memory. One good list is read back field by field;
 * a table of bad lists must each give no value and an error that contains the expected text. The
 * last checks cover lists that look close to a fault but must be accepted.
 */
#include "sandbox/core_installer/pack_file_list.h"

#include <gtest/gtest.h>

namespace core_installer {
namespace {

constexpr char kMd5[] = "0123456789ABCDEF0123456789ABCDEF";

// The size is passed as text so that cases can hold what no integer could, such as "-1" or twenty
// nines.
std::string Line(const std::string& size, const std::string& md5,
                 const std::string& pack, const std::string& path) {
  return size + "\t" + md5 + "\t" + pack + "\t" + path + "\n";
}

TEST(PackFileListTest, ReadsNestedAndNonAsciiPaths) {
  // The header ends in "\r\n" and the pack lines in "\n", so one list covers both line endings.
  std::string text =
      std::string(kPackFileListHeader) + "\r\n" +
      Line("20971520", kMd5, "pack_1.res_bin", "data/大文件.bin") +
      Line("0", kMd5, "pack_2.res_bin", "a\\b c/d.txt");
  std::string error;
  auto files = ParsePackFileList(text, &error);
  ASSERT_TRUE(files.has_value()) << error;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].size, 20971520u);
  EXPECT_EQ((*files)[0].path, "data/大文件.bin");
  EXPECT_EQ((*files)[1].pack, "pack_2.res_bin");
  EXPECT_EQ((*files)[1].path, "a/b c/d.txt");  // "\" read as "/"
}

// Nothing that could put a file outside the install folder, or that names
// a pack outside the package, is taken; the error names the line.
TEST(PackFileListTest, RefusesWhatCouldLeaveTheFolderOrIsMalformed) {
  const std::string header = std::string(kPackFileListHeader) + "\n";
  struct Case {
    std::string text;
    const char* error;
  } kCases[] = {
      {"", "line 1"},
      {"setup-pack-list 2\n", "line 1"},
      {header + Line("1", kMd5, "p", "../x"), "line 2: the path"},
      {header + Line("1", kMd5, "p", "/etc/x"), "line 2: the path"},
      {header + Line("1", kMd5, "p", "a//b"), "line 2: the path"},
      {header + Line("1", kMd5, "p", "a/./b"), "line 2: the path"},
      {header + Line("1", kMd5, "p", "a\\..\\..\\b"), "line 2: the path"},
      {header + Line("1", kMd5, "p", ""), "line 2: the path"},
      {header + Line("1", kMd5, "../p", "x"), "line 2: the pack"},
      {header + Line("1", kMd5, "..", "x"), "line 2: the pack"},
      {header + Line("-1", kMd5, "p", "x"), "line 2: the size"},
      {header + Line("99999999999999999999", kMd5, "p", "x"), "the size"},
      {header + Line("1", "0123456789abcdef0123456789abcdef", "p", "x"),
       "the MD5"},
      {header + "1\t" + kMd5 + "\tp\n", "four fields"},
      {header + Line("1", kMd5, "p", "x") + Line("1", kMd5, "p", "y"),
       "line 3: the pack p is listed twice"},
      {header + Line("1", kMd5, "p", "x") + Line("1", kMd5, "q", "x"),
       "line 3: the path x is listed twice"},
      {header + Line("1", kMd5, "p", "a") + Line("1", kMd5, "q", "a/b/c"),
       "line 3: the path a is listed as a file and as a folder"},
      {header + Line("1", kMd5, "p", "a/b/c") + Line("1", kMd5, "q", "a-b") +
           Line("1", kMd5, "r", "a/b"),
       "line 4: the path a/b is listed as a file and as a folder"},
  };
  for (const Case& c : kCases) {
    std::string error;
    EXPECT_FALSE(ParsePackFileList(c.text, &error).has_value()) << c.text;
    // A substring is enough, so a case can name just the line and the field, and the rest of the
    // wording may change.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // A header without packs is a valid, empty list, and a null error pointer is allowed.
  EXPECT_TRUE(ParsePackFileList(header, nullptr).has_value());
  // A name that only begins as a folder's does: "a-b" and "a.txt" beside "a/".
  EXPECT_TRUE(ParsePackFileList(header + Line("1", kMd5, "p", "a/b") +
                                    Line("1", kMd5, "q", "a-b") +
                                    Line("1", kMd5, "r", "a.txt"),
                                nullptr)
                  .has_value());
}

}  // namespace
}  // namespace core_installer
