/*
 * Checks the INI description, the server names, the version decision and the player text against
 * fixed expectations. The tests on real files share a fixture that gives each its own temporary
 * folder; the others work on strings and values alone. Refusals are tested together with their
 * side effects: the map, the file or the output must be as before. Statuses are written as literal
 * numbers, so a changed constant shows up as a failure.
 */
#include "sdk/modules/velk_sdk/storage/velk_remote_storage_conf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sdk/common/string_util.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode, so the comparisons see the exact bytes, line feeds included.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and neighbouring tests out of each
    // other's folder.
    dir_ = fs::temp_directory_path() /
           ("remote_storage_conf_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Only the folder is created; the description file itself is missing until a test writes it.
    fs::create_directories(dir_);
    path_ = dir_ / "files_description.conf";
  }
  void TearDown() override {
    // With an error code, a failed cleanup cannot throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::u16string WidePath() const { return Utf8ToWide(path_.string()); }

  fs::path dir_;
  fs::path path_;
};

TEST(DescriptionConfTest, SectionsReadWithDefaultsAndCutValues) {
  const std::string long_md5(300, 'a');
  const std::string text =
      "[saves\\slot1.sav]\n"
      "size=42\nversion=7\nmd5=" +
      long_md5 +
      "\nmodify=1\n"
      "[empty]\n"
      "[utf]\nversion=\xC3\xA9" +
      std::string(300, 'b') + "\n";
  StorageFileDescriptionMap map;
  map[u"empty"].size = u"stale";
  ASSERT_TRUE(ParseDescriptionConf(text, &map));
  // "empty" was in the map before and is replaced, so three sections make three records.
  ASSERT_EQ(map.size(), 3u);

  const StorageFileDescription& slot = map[u"saves\\slot1.sav"];
  EXPECT_EQ(slot.size, u"42");
  EXPECT_EQ(slot.version, u"7");
  // 300 characters go in and the first 259 come out.
  EXPECT_EQ(slot.md5, Utf8ToWide(long_md5.substr(0, 259)));
  EXPECT_EQ(slot.modify, u"1");
  EXPECT_EQ(slot.remove, u"0");
  EXPECT_EQ(slot.no_upload, u"0");
  EXPECT_EQ(slot.timestamp, u"0");
  EXPECT_TRUE(slot.file_name.empty());

  // A section without keys replaces the earlier record with all "0".
  const StorageFileDescription& empty = map[u"empty"];
  for (const std::u16string* v :
       {&empty.size, &empty.version, &empty.md5, &empty.modify, &empty.remove,
        &empty.no_upload, &empty.timestamp}) {
    EXPECT_EQ(*v, u"0");
  }
  // The cut counts UTF-16 units, not bytes.
  EXPECT_EQ(map[u"utf"].version.size(), 259u);
  // The accented letter takes two bytes but one unit, so 258 of the 300 "b" follow it; a cut at
  // 259 bytes would have kept only 257.
  EXPECT_EQ(map[u"utf"].version[0], u'\u00e9');
}

TEST(DescriptionConfTest, MalformedTextChangesNothing) {
  StorageFileDescriptionMap map;
  map[u"kept"].size = u"1";
  // The section header is never closed, which the reader refuses.
  EXPECT_FALSE(ParseDescriptionConf("[open\nsize=1\n", &map));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map[u"kept"].size, u"1");
}

TEST_F(ConfFileTest, SaveWritesSevenKeysInOrderAndKeepsOtherSections) {
  {
    // The stream is a temporary, so the text is flushed and the file closed before the save reads
    // it.
    std::ofstream(path_) << "[other.sav]\nsize=9\nmodify=1\n"
                            "[a.sav]\nmd5=old\nextra=kept\n";
  }
  StorageFileDescriptionMap map;
  StorageFileDescription a;
  a.size = u"10";
  a.version = u"3";
  a.md5 = u"abc";
  a.modify = u"0";
  a.remove = u"0";
  a.no_upload = u"1";
  a.timestamp = u"1700000000";
  map[u"a.sav"] = a;
  map[u"dir\\b.sav"] = a;
  ASSERT_TRUE(SaveDescriptionConf(WidePath(), map));
  // In "a.sav" the existing md5 keeps its place and gets the new value, "extra" survives, and the
  // six other keys follow in table order. The new section goes to the end with all seven.
  EXPECT_EQ(ReadFile(path_),
            "[other.sav]\nsize=9\nmodify=1\n"
            "[a.sav]\nmd5=abc\nextra=kept\nsize=10\nversion=3\nmodify=0\n"
            "remove=0\nnoupload=1\ntimestamp=1700000000\n"
            "[dir\\b.sav]\nsize=10\nversion=3\nmd5=abc\nmodify=0\nremove=0\n"
            "noupload=1\ntimestamp=1700000000\n");

  StorageFileDescriptionMap back;
  ASSERT_TRUE(LoadDescriptionConf(WidePath(), &back));
  // Two records were saved, and "other.sav" comes back as the third because the save left its
  // section in the file.
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[u"dir\\b.sav"].timestamp, u"1700000000");
  EXPECT_EQ(back[u"other.sav"].modify, u"1");
  // The section has no version key, so the default "0" appears.
  EXPECT_EQ(back[u"other.sav"].version, u"0");
}

TEST_F(ConfFileTest, RefusedSaveLeavesTheFileAsItWas) {
  const std::string before = "[a.sav]\nsize=1\n";
  { std::ofstream(path_) << before; }
  StorageFileDescriptionMap map;
  map[u"a.sav"].size = u"2";
  // The bracket and the line feed cannot stand in a section header. One such name refuses the
  // whole save, the valid change to "a.sav" included.
  map[u"bad]name\nsize=1"].size = u"3";
  EXPECT_FALSE(SaveDescriptionConf(WidePath(), map));
  EXPECT_EQ(ReadFile(path_), before);

  // A file the reader refuses is not overwritten (its sections would go).
  { std::ofstream(path_) << "[broken\n"; }
  // With the bad name gone, the next refusal can only come from the broken file.
  map.erase(u"bad]name\nsize=1");
  EXPECT_FALSE(SaveDescriptionConf(WidePath(), map));
  EXPECT_EQ(ReadFile(path_), "[broken\n");
  // No temporary file is left behind.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++entries;
  }
  // The one entry is the description file itself.
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfFileTest, MissingFileLoadsNothingAndSaveCreatesIt) {
  StorageFileDescriptionMap map;
  ASSERT_TRUE(LoadDescriptionConf(WidePath(), &map));
  EXPECT_TRUE(map.empty());
  map[u"x"].size = u"1";
  ASSERT_TRUE(SaveDescriptionConf(WidePath(), map));
  // Fields never set are written as empty values, not as "0"; the default belongs to reading a key
  // that is absent.
  EXPECT_EQ(ReadFile(path_),
            "[x]\nsize=1\nversion=\nmd5=\nmodify=\nremove=\nnoupload=\n"
            "timestamp=\n");
}

TEST(ServerNameTest, EncodesSeparatorsAndHashes) {
  // The first two rows differ only in the separator, which alone makes "#" need its escape. In
  // "#\#" each "#" becomes "#$" and the backslash becomes "#", giving "#$##$".
  struct Case {
    std::u16string name;
    std::string server;
  } kCases[] = {
      {u"a#b", "a#b"},
      {u"dir\\a#b", "dir#a#$b"},
      {u"dir/a#b", "dir#a#$b"},
      {u"\\\\lead\\\\x", "lead#x"},
      {u"files_description.conf", "files_description.conf"},
      {u"a\\b\\c", "a#b#c"},
      {u"#\\#", "#$##$"},
      {u"s\u00e9/v", "s\xC3\xA9#v"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(EncodeServerName(c.name), c.server) << WideToUtf8(c.name);
  }
}

TEST(ServerNameTest, VersionIsTheTextBeforeTheFirstUnderscore) {
  EXPECT_EQ(ServerVersionOfName("17_files_description.conf"), "17");
  EXPECT_EQ(ServerVersionOfName("3_a_b"), "3");
  EXPECT_EQ(ServerVersionOfName("nounderscore"), "");
  // A leading underscore leaves an empty version, the same answer as for a name without one.
  EXPECT_EQ(ServerVersionOfName("_x"), "");
}

TEST(VersionStatusTest, Table) {
  struct Case {
    const char* local;
    const char* server;
    int32_t files;
    bool fixed;
    // 0 stands for an unknown player and must not produce the other-player status, whatever the
    // current user is.
    uint64_t fixed_user;
    bool work_open;
    bool unchanged;
    int32_t expected;
  } kCases[] = {
      {"3", "3", 1203, false, 0, false, false, 1203},
      {"3", "4", 1203, false, 0, false, false, 1201},
      {"", "4", 0, false, 0, false, false, 1202},
      {"", "4", 1201, false, 0, false, false, 1201},
      {"3", "4", 0, false, 0, false, false, 1202},
      // Decimal versions compare as numbers.
      {"03", "3", 1203, false, 0, false, false, 1203},
      {"3a", "3", 0, false, 0, false, false, 1202},
      // The fixed folder holds another player's saves.
      {"3", "3", 1202, true, 99, false, false, 1210},
      {"3", "3", 1203, true, 99, true, true, 1210},
      {"3", "3", 0, true, 99, true, true, 0},
      {"3", "3", 1202, true, 42, false, false, 1202},
      {"3", "3", 1203, true, 0, true, true, 0},
      {"3", "3", 1203, true, 0, true, false, 1203},
      {"3", "4", 1203, true, 42, true, true, 1202},
      {"3", "4", 1203, true, 42, true, false, 1201},
      {"3", "4", 1203, true, 42, false, false, 1203},
  };
  for (const Case& c : kCases) {
    VersionCompareInput in;
    in.local_version = c.local;
    in.server_version = c.server;
    in.files_status = c.files;
    in.use_fixed_path = c.fixed;
    in.fixed_user = c.fixed_user;
    // In the table 42 is therefore the same player and 99 a different one. Row "3" / "4" with
    // files 1203 and player 42 expects 1202 for unchanged content and 1201 for changed content.
    in.current_user = 42;
    in.work_open = c.work_open;
    in.content_unchanged = c.unchanged;
    EXPECT_EQ(DecideVersionStatus(in), c.expected)
        << c.local << " / " << c.server << " files " << c.files << " fixed "
        << c.fixed << " user " << c.fixed_user;
  }
}

TEST(FixedContentUserTest, TextRoundTripsAndBadTextsAreRefused) {
  EXPECT_EQ(FixedContentUserText(42), "{\"user_id\":\"42\"}\n");
  // 7 is a marker value: the first parse must replace it, and the refused texts below must leave
  // it.
  uint64_t user = 7;
  // The largest id has 20 digits and has to survive the round trip without loss.
  ASSERT_TRUE(ParseFixedContentUser(FixedContentUserText(UINT64_MAX), &user));
  EXPECT_EQ(user, UINT64_MAX);
  // The long number is UINT64_MAX plus one, so it tests the overflow check; the unquoted 42 tests
  // that the id must be a string.
  for (const char* bad :
       {"", "not json", "[]", "{}", "{\"user_id\":42}", "{\"user_id\":\"-1\"}",
        "{\"user_id\":\"18446744073709551616\"}", "{\"user_id\":\"4x\"}"}) {
    user = 7;
    EXPECT_FALSE(ParseFixedContentUser(bad, &user)) << bad;
    EXPECT_EQ(user, 7u);
  }
}

}  // namespace
}  // namespace velk
