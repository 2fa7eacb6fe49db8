#include "sdk/common/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/common/log_test_support.h"

namespace velk {
namespace {

// Passed as the default text, so that a missing key can be told from one with an empty value.
constexpr char kSentinel[] = "__NotFoundINIKey__";

// Mixes a byte order mark, both kinds of line end, padded names, unbalanced quotes and a section
// that is split into two blocks.
constexpr char kFile[] =
    "\xEF\xBB\xBF; a comment\r\n"
    "# another comment\n"
    "orphan=before any section\n"
    "[log]\n"
    "level = 5 ; the threshold\n"
    "  [ Network ]  \r\n"
    "HttpProxy = \"127.0.0.1:8888\"\n"
    "empty=\n"
    "quoted='  keep blanks  '\n"
    "half=\"open\n"
    "bare line\n"
    "dup=first\n"
    "dup=second\n"
    "[network]\n"
    "dup=third\n"
    "later=from the second block\n"
    "[empty section]\n";

TEST(IniFileTest, LookupsFollowTheProfileRules) {
  IniFile ini;
  ASSERT_TRUE(ini.Parse(kFile)) << ini.error();
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"log", "level", "5 ; the threshold"},  // Inline text is value.
      {"LOG", "LEVEL", "5 ; the threshold"},  // Names are case-blind.
      {"network", "httpproxy", "127.0.0.1:8888"},
      {"network", "empty", ""},
      {"network", "quoted", "  keep blanks  "},
      {"network", "half", "\"open"},
      {"network", "bare line", kSentinel},  // Listed, but has no value.
      {"network", "dup", "first"},
      {"network", "later", "from the second block"},
      {"network", "missing", kSentinel},
      {"nowhere", "level", kSentinel},
      {"", "orphan", kSentinel},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ini.GetString(c.section, c.key, kSentinel, 2048), c.value)
        << c.section << "/" << c.key;
  }
}

TEST(IniFileTest, ValuesAreCutToTheBuffer) {
  IniFile ini;
  ASSERT_TRUE(ini.Parse("[s]\nk=abcdef\n"));
  // Six characters and the NUL just fit into 7; a size of 6 costs the last letter.
  EXPECT_EQ(ini.GetString("s", "k", "", 7), "abcdef");
  EXPECT_EQ(ini.GetString("s", "k", "", 6), "abcde");
  EXPECT_EQ(ini.GetString("s", "k", "", 1), "");
  // The default is cut by the same rule as a stored value: 4 leaves "def".
  EXPECT_EQ(ini.GetString("s", "none", "default", 4), "def");
}

TEST(IniFileTest, KeyNamesInFileOrder) {
  IniFile ini;
  ASSERT_TRUE(ini.Parse(kFile));
  auto names = ini.GetKeyNames("NETWORK");
  ASSERT_TRUE(names.has_value());
  // The first seven names come from the "[ Network ]" block and the last two from "[network]",
  // joined in file order.
  EXPECT_EQ(*names, (std::vector<std::string>{"HttpProxy", "empty", "quoted",
                                              "half", "bare line", "dup", "dup",
                                              "dup", "later"}));
  auto empty = ini.GetKeyNames("empty section");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(ini.GetKeyNames("missing").has_value());
}

TEST(IniFileTest, MalformedTextIsRefusedWithItsLine) {
  struct Case {
    // A std::string and not a C string, because one case has to carry a NUL; its length of 14 ends
    // the text right at that byte.
    std::string text;
    const char* error;
  } kCases[] = {
      {"[log]\nlevel=4\n[network\n", "line 3: unterminated section header"},
      {"[log]\n=4\n", "line 2: key name missing before '='"},
      {std::string("[log]\nlevel=4\0\n", 14), "binary content (NUL byte)"},
  };
  for (const Case& c : kCases) {
    IniFile ini;
    EXPECT_FALSE(ini.Parse(c.text));
    EXPECT_EQ(ini.error(), c.error);
    // In the first case "level=4" was already stored when the bad third line came up, so this
    // shows that a failed parse discards what it had read.
    EXPECT_EQ(ini.GetString("log", "level", kSentinel, 64), kSentinel);
  }
}

TEST(IniFileTest, LoadTellsMissingFromUnreadable) {
  testing::ScopedTempDir dir;
  IniFile ini;
  EXPECT_EQ(ini.Load(dir.path() + "/none.cfg"), IniFile::LoadResult::kMissing);
  EXPECT_EQ(ini.error(), "no such file");
  EXPECT_EQ(ini.Load(dir.path() + "/no/folder/none.cfg"),
            IniFile::LoadResult::kMissing);
  EXPECT_EQ(ini.Load(dir.path()), IniFile::LoadResult::kUnreadable);
  testing::WriteFile(dir.path() + "/bad.cfg", "[log\n");
  EXPECT_EQ(ini.Load(dir.path() + "/bad.cfg/none.cfg"),
            IniFile::LoadResult::kMissing);
  EXPECT_EQ(ini.Load(dir.path() + "/bad.cfg"), IniFile::LoadResult::kMalformed);
  testing::WriteFile(dir.path() + "/good.cfg", "[log]\nlevel=2\n");
  EXPECT_EQ(ini.Load(dir.path() + "/good.cfg"), IniFile::LoadResult::kOk);
  EXPECT_EQ(ini.GetString("log", "level", "", 8), "2");
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST(IniFileWriteTest, SetValuesReadBackAndRefusedTextsChangeNothing) {
  IniFile ini;
  // Section "A" comes back later as "a" with its own "k", so the edits have to choose between two
  // blocks.
  ASSERT_TRUE(ini.Parse("[A]\nk=1\nbare\n[b]\nx=2\n[a]\nk=late\n"));
  EXPECT_TRUE(ini.SetString("a", "K", "one"));  // the first key, case-blind
  EXPECT_TRUE(ini.SetString("a", "new", ""));   // appended to the first [A]
  EXPECT_TRUE(ini.SetString("c", "y", "3"));    // a new section at the end
  const std::string text = ini.ToText();
  // The later "k=late" stays untouched: only the first match is replaced, and "new" goes to the
  // end of the first block.
  EXPECT_EQ(text, "[A]\nk=one\nbare\nnew=\n[b]\nx=2\n[a]\nk=late\n[c]\ny=3\n");

  // Written to a file, these would read back as something else: ";s" breaks the rule for comment
  // signs, "[k" would open a section, and the value with a line break would add a second key "x".
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } kRefused[] = {
      {"", "k", "v"},        {"s]", "k", "v"},    {"s\nt", "k", "v"},
      {" s", "k", "v"},      {";s", "k", "v"},    {"s", "", "v"},
      {"s", "k=", "v"},      {"s", "[k", "v"},    {"s", "k", "v\r\nx=1"},
      {"s", "k", " padded"}, {"s", "k", "\"q\""},
  };
  for (const Case& c : kRefused) {
    EXPECT_FALSE(ini.SetString(c.section, c.key, c.value))
        << c.section << "/" << c.key << "/" << c.value;
  }
  // Kept out of the table, whose C strings would end at the NUL.
  EXPECT_FALSE(ini.SetString("s", "k", std::string_view("a\0b", 3)));
  EXPECT_EQ(ini.ToText(), text);

  // Parsing the written text closes the circle: what SetString accepted must come back unchanged,
  // the empty value included.
  IniFile back;
  ASSERT_TRUE(back.Parse(text));
  EXPECT_EQ(back.GetString("A", "k", "-", 64), "one");
  EXPECT_EQ(back.GetString("c", "y", "-", 64), "3");
  EXPECT_EQ(back.GetString("A", "new", "-", 64), "");
}

}  // namespace
}  // namespace velk
