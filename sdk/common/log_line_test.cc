/*
 * Checks the text a log line builds up, read back through text(). The lines have a null logger, so
 * their destructors write nothing and no log file is needed.
 */
#include "sdk/common/log_line.h"

#include <gtest/gtest.h>

#include <string>

namespace g3log {
namespace {

TEST(LogLineTest, FormatWritesEachArgumentInOrder) {
  std::u16string wide = u"gr\u00fc\u00df";
  LogLine line(nullptr, 1, "f.cc", 1, "");
  line.Format("[C]M, {} {} {} {} {}", 42, true, std::string("bytes"), wide,
              u"x\U0001F600");
  EXPECT_EQ(line.text(), "[C]M, 42 true bytes gr\u00fc\u00df x\U0001F600");
}

TEST(LogLineTest, MalformedPatternKeepsTheTextBeforeIt) {
  LogLine line(nullptr, 1, "f.cc", 1, "");
  // The lone "{" at the end is the malformed part; the second argument is never reached.
  line.Format("before {} after {", 1, 2);
  EXPECT_EQ(line.text(), "before 1 after ");
  LogLine missing(nullptr, 1, "f.cc", 1, "");
  missing.Format("a {} b {}", 1);  // Too few arguments.
  EXPECT_EQ(missing.text(), "a 1 b ");
}

TEST(LogLineTest, PrintfReplacesAndKeepsLongTextsWhole) {
  LogLine line(nullptr, 1, "f.cc", 1, "");
  line << "old";
  line.Printf(0, "key = [%u], value = [%s]", 7u, "v");
  EXPECT_EQ(line.text(), "key = [7], value = [v]");
  std::string big(50000, 'x');
  // 50001 characters against a first buffer of 16: the text must come from the second formatting
  // pass.
  line.Printf(16, "%s|", big.c_str());
  EXPECT_EQ(line.text(), big + "|");
}

TEST(LogLineTest, PrintfWStoresUtf8) {
  LogLine line(nullptr, 1, "f.cc", 1, "");
  line.PrintfW(0, L"path = [%ls], n = %d", L"C:/sp\u00e4ce", 3);
  EXPECT_EQ(line.text(), "path = [C:/sp\u00e4ce], n = 3");
  std::wstring big(30000, L'w');
  // The buffer starts at 9 wide characters and doubles 12 times, to 36864, before the text fits.
  line.PrintfW(8, L"%ls", big.c_str());
  EXPECT_EQ(line.text(), std::string(30000, 'w'));
}

TEST(LogLineTest, StreamAppends) {
  LogLine line(nullptr, 1, "f.cc", 1, "");
  line << "a" << std::string("b");
  line.Format("{}", 'c');
  EXPECT_EQ(line.text(), "abc");
}

}  // namespace
}  // namespace g3log
