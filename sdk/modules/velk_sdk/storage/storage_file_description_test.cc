/*
 * Pins the text forms of the cloud-file descriptions and what survives a trip through them.
 * TwoRecords builds records in memory, the writer's text is compared byte for byte with a golden
 * file, and the parser reads that file back into a map. The journal tests replay single lines onto
 * an empty map, some of them cut or damaged on purpose. The last test reads section names from INI
 * files it writes to a temporary folder. Each test builds its own maps, so their order does not
 * matter.
 */
#include "sdk/modules/velk_sdk/storage/storage_file_description.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/common/string_util.h"

namespace velk {
namespace {

// A file that cannot be opened gives an empty string, since its buffer yields no characters; the
// comparison or parse that uses the text then fails.
std::string Fixture(const char* name) {
  std::ifstream in(std::string(VELK_STORAGE_TESTDATA) + "/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first record fills every text member, so a test can see which ones the document loses. The
// second has one block and no size, which covers both an empty and a filled block list.
StorageFileDescriptionMap TwoRecords() {
  StorageFileDescriptionMap map;
  StorageFileDescription save;
  save.file_name = u"saves\\slot1.sav";
  save.size = u"5";
  save.modify = u"0";
  save.no_upload = u"1";
  save.timestamp = u"1700000000";
  save.version = u"2";
  save.md5 = u"0123456789abcdef0123456789abcdef";
  save.remove = u"0";
  map[save.file_name] = save;
  StorageFileDescription stream;
  stream.file_name = u"stream";
  stream.modify = u"1";
  stream.no_upload = u"0";
  stream.is_stream_file = true;
  // UINT64_MAX does not fit a double exactly, so a position that passed through one would come
  // back changed.
  stream.file_blocks.push_back(
      {UINT64_MAX, UINT64_MAX, u"stream\\part0", 0, true});
  map[stream.file_name] = stream;
  return map;
}

TEST(DescriptionDocumentTest, EmptyMapIsNullList) {
  EXPECT_EQ(WriteDescriptionJson({}), "{\"DescriptionList\":null}\n");
}

TEST(DescriptionDocumentTest, WriterMatchesTheGoldenDocument) {
  // Members in byte order, blocks' positions as strings, "IsStreamFile" a
  // number, a record without blocks with "FileBlocks":null.
  EXPECT_EQ(WriteDescriptionJson(TwoRecords()), Fixture("two_records.json"));
}

TEST(DescriptionDocumentTest, GoldenDocumentRoundTrips) {
  StorageFileDescriptionMap map;
  ASSERT_TRUE(ParseDescriptionJson(Fixture("two_records.json"), &map));
  ASSERT_EQ(map.size(), 2u);
  const StorageFileDescription& stream = map.at(u"stream");
  EXPECT_TRUE(stream.is_stream_file);
  ASSERT_EQ(stream.file_blocks.size(), 1u);
  EXPECT_EQ(stream.file_blocks[0].start_pos, UINT64_MAX);
  EXPECT_EQ(stream.file_blocks[0].end_pos, UINT64_MAX);
  EXPECT_TRUE(stream.file_blocks[0].modify);
  EXPECT_TRUE(map.at(u"saves\\slot1.sav").file_blocks.empty());
  EXPECT_EQ(WriteDescriptionJson(map), Fixture("two_records.json"));
}

TEST(DescriptionDocumentTest, VersionAndMd5AreDroppedByLoadAndSave) {
  StorageFileDescriptionMap loaded;
  ASSERT_TRUE(
      ParseDescriptionJson(WriteDescriptionJson(TwoRecords()), &loaded));
  const StorageFileDescription& save = loaded.at(u"saves\\slot1.sav");
  EXPECT_EQ(save.version, u"");
  EXPECT_EQ(save.md5, u"");
  // Went in as "0" and comes back empty; both texts mean present, so the record says the same.
  EXPECT_EQ(save.remove, u"");
  EXPECT_EQ(save.no_upload, u"1");
}

TEST(DescriptionDocumentTest, OlderWritersMemberTypesReadAsTextOrNothing) {
  StorageFileDescriptionMap map;
  ASSERT_TRUE(ParseDescriptionJson(Fixture("older_writer.json"), &map));
  ASSERT_EQ(map.size(), 2u);
  // The later "a.sav" replaced the first one whole.
  const StorageFileDescription& a = map.at(u"a.sav");
  EXPECT_EQ(a.size, u"9");
  EXPECT_EQ(a.timestamp, u"123");
  EXPECT_EQ(a.modify, u"");
  EXPECT_FALSE(a.is_stream_file);
  const StorageFileDescription& b = map.at(u"b.sav");
  EXPECT_EQ(b.size, u"7");
  ASSERT_EQ(b.file_blocks.size(), 1u);
  EXPECT_EQ(b.file_blocks[0].index, 2u);  // a real number is truncated
  EXPECT_EQ(b.file_blocks[0].start_pos, 10u);
  EXPECT_EQ(b.file_blocks[0].end_pos, 0u);  // a number is no text
  EXPECT_TRUE(b.file_blocks[0].modify);
}

// A member of an unexpected type does not cost the record. The number 5 leaves `size` empty while
// "5" is kept, a boolean Modify becomes the word for it, and IsStreamFile takes a boolean or a
// number but not the string "1".
TEST(DescriptionDocumentTest, MemberTypesOfOneRecord) {
  struct Case {
    const char* record;
    std::u16string size;
    std::u16string modify;
    bool stream;
  } kCases[] = {
      {R"({"Filename":"f","Size":5})", u"", u"", false},
      {R"({"Filename":"f","Size":"5"})", u"5", u"", false},
      {R"({"Filename":"f","Modify":true})", u"", u"true", false},
      {R"({"Filename":"f","Modify":false})", u"", u"false", false},
      {R"({"Filename":"f","IsStreamFile":true})", u"", u"", true},
      {R"({"Filename":"f","IsStreamFile":1})", u"", u"", true},
      {R"({"Filename":"f","IsStreamFile":0})", u"", u"", false},
      {R"({"Filename":"f","IsStreamFile":"1"})", u"", u"", false},
  };
  for (const Case& c : kCases) {
    StorageFileDescriptionMap map;
    ASSERT_TRUE(ParseDescriptionJson(
        std::string("{\"DescriptionList\":[") + c.record + "]}", &map))
        << c.record;
    // Asserted before the map is indexed, because operator[] would add an empty record for a
    // missing name and rows that expect empty texts would pass.
    ASSERT_EQ(map.count(u"f"), 1u) << c.record;
    EXPECT_EQ(map[u"f"].size, c.size) << c.record;
    EXPECT_EQ(map[u"f"].modify, c.modify) << c.record;
    EXPECT_EQ(map[u"f"].is_stream_file, c.stream) << c.record;
  }
}

TEST(DescriptionDocumentTest, UnreadableDocumentsLeaveTheMapAlone) {
  struct Case {
    const char* text;
    bool parses;
  } kCases[] = {
      {"", false},
      {"not json", false},
      {"{\"DescriptionList\":[", false},
      {"[1,2]", false},
      {"{\"Other\":[]}", false},
      {"{\"DescriptionList\":null}", true},
      {"{\"DescriptionList\":[]}", true},
      {"{\"DescriptionList\":7}", true},
  };
  for (const Case& c : kCases) {
    // Starting from two records shows that a failed parse removes nothing, and that a list that is
    // null, empty or a number is accepted as having no records.
    StorageFileDescriptionMap map = TwoRecords();
    EXPECT_EQ(ParseDescriptionJson(c.text, &map), c.parses) << c.text;
    EXPECT_EQ(map.size(), 2u) << c.text;
  }
  EXPECT_FALSE(ParseDescriptionJson("{}", nullptr));
}

// One bad block name drops the whole record, and an empty or absent block name counts as bad. The
// drop is no parse error: the call still returns true and only the map shows it.
TEST(DescriptionDocumentTest, RecordsThatWouldLeaveTheFilesFolderAreDropped) {
  struct Case {
    const char* record;
    bool kept;
  } kCases[] = {
      {R"({"Filename":"saves\\a.sav"})", true},
      {R"({"Filename":"..\\outside"})", false},
      {R"({"Filename":"saves/../../outside"})", false},
      {R"({"Filename":"\\etc\\passwd"})", false},
      {R"({"Filename":"C:\\boot.ini"})", false},
      {R"({"Filename":"s","FileBlocks":[{"Filename":"s\\p0"}]})", true},
      {R"({"Filename":"s","FileBlocks":[{"Filename":"..\\..\\p0"}]})", false},
      {R"({"Filename":"s","FileBlocks":[{"Filename":""}]})", false},
      {R"({"Filename":"s","FileBlocks":[{"Index":1}]})", false},
  };
  for (const Case& c : kCases) {
    StorageFileDescriptionMap map;
    ASSERT_TRUE(ParseDescriptionJson(
        std::string("{\"DescriptionList\":[") + c.record + "]}", &map));
    EXPECT_EQ(map.size(), c.kept ? 1u : 0u) << c.record;
  }
}

TEST(DescriptionDocumentTest, TextOutsideAsciiIsWrittenAsItsBytes) {
  StorageFileDescriptionMap map;
  StorageFileDescription record;
  record.file_name = u"セーブ\\1.sav";
  map[record.file_name] = record;
  std::string text = WriteDescriptionJson(map);
  // The three characters of the folder name are written as nine UTF-8 bytes, not as escapes, while
  // the single backslash of the name is doubled as JSON requires.
  EXPECT_NE(
      text.find(
          "\"Filename\":\"\xE3\x82\xBB\xE3\x83\xBC\xE3\x83\x96\\\\1.sav\""),
      std::string::npos)
      << text;
  StorageFileDescriptionMap back;
  ASSERT_TRUE(ParseDescriptionJson(text, &back));
  EXPECT_EQ(back.count(record.file_name), 1u);
}

StorageFileDescription JournalRecord(const char16_t* name,
                                     const char16_t* size) {
  StorageFileDescription record;
  record.file_name = name;
  record.size = size;
  record.modify = u"1";
  record.no_upload = u"0";
  return record;
}

// The journal's lines replay in their order onto the document's map; a
// line a killed writer left short, or anything unreadable, ends the replay
// there and keeps what came before it.
TEST(DescriptionJournalTest, LinesReplayInOrderUpToTheFirstBrokenOne) {
  StorageFileDescription a1 = JournalRecord(u"a.sav", u"1");
  StorageFileDescription a2 = JournalRecord(u"a.sav", u"2");
  StorageFileDescription b = JournalRecord(u"b.sav", u"3");
  const std::string set_a1 = WriteDescriptionJournalLine(u"a.sav", &a1);
  const std::string set_a2 = WriteDescriptionJournalLine(u"a.sav", &a2);
  const std::string set_b = WriteDescriptionJournalLine(u"b.sav", &b);
  const std::string remove_b = WriteDescriptionJournalLine(u"b.sav", nullptr);
  // The writer puts this name into a line as it stands; it is the replay that drops the record.
  StorageFileDescription outside = JournalRecord(u"..\\x", u"5");
  // `applied` counts a dropped record too, so the outside name followed by a.sav gives 2 although
  // the map gains one record. The row without its end is complete JSON that lacks only the line
  // feed, and it still does not apply. After the line of zeros even the good a.sav line is
  // ignored, which leaves b.sav and a count of 1.
  struct Case {
    const char* what;
    std::string lines;
    size_t applied;
    const char16_t* a_size;  // null: no record of a.sav
    bool has_b;
  } kCases[] = {
      {"later record wins", set_a1 + set_a2, 2, u"2", false},
      {"set then remove", set_b + remove_b, 2, nullptr, false},
      {"torn last line", set_a1 + set_b.substr(0, set_b.size() / 2), 1, u"1",
       false},
      {"line without its end", set_a1 + set_b.substr(0, set_b.size() - 1), 1,
       u"1", false},
      {"zeros after a power cut", set_b + std::string(16, '\0') + "\n" + set_a1,
       1, nullptr, true},
      {"unknown line", "{\"Other\":1}\n" + set_a1, 0, nullptr, false},
      {"outside name dropped, replay goes on",
       WriteDescriptionJournalLine(u"..\\x", &outside) + set_a1, 2, u"1",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    StorageFileDescriptionMap map;
    EXPECT_EQ(ReplayDescriptionJournal(c.lines, &map), c.applied);
    auto a = map.find(u"a.sav");
    if (c.a_size == nullptr) {
      EXPECT_EQ(a, map.end());
    } else {
      ASSERT_NE(a, map.end());
      EXPECT_EQ(a->second.size, c.a_size);
    }
    EXPECT_EQ(map.count(u"b.sav"), c.has_b ? 1u : 0u);
  }
}

// A replayed record is the one the document would hold: writing the map
// after the replay gives the bytes of a document written from the records.
TEST(DescriptionJournalTest, ReplayedRecordsWriteTheSameDocument) {
  StorageFileDescriptionMap direct;
  std::string lines;
  // The names hold a backslash and quotation marks, which JSON must escape, and characters outside
  // ASCII, so the final comparison covers the escaping in journal lines as well.
  for (const char16_t* name : {u"x\\1.sav", u"\"q\".sav", u"セーブ.sav"}) {
    StorageFileDescription record = JournalRecord(name, u"4096");
    record.timestamp = u"1700000000";
    record.is_stream_file = true;
    record.file_blocks.push_back({0, 9, u"blk\\0", 0, true});
    direct[name] = record;
    lines += WriteDescriptionJournalLine(name, &record);
  }
  StorageFileDescriptionMap replayed;
  EXPECT_EQ(ReplayDescriptionJournal(lines, &replayed), 3u);
  EXPECT_EQ(WriteDescriptionJson(replayed), WriteDescriptionJson(direct));
}

// The third section differs from the first only in case and adds no name; the first spelling is
// the one kept.
TEST(IniSectionNamesTest, OneNamePerSectionInFileOrder) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("velk_ini_sections_" + std::to_string(getpid()));
  // A folder under a file's name exists but cannot be read as a file, so it must give false,
  // unlike the missing file, which has no sections.
  std::filesystem::create_directories(dir / "folder.conf");
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the loop reads it.
  std::ofstream(dir / "files_description.conf")
      << "[saves\\b.sav]\nsize=5\n[a.sav]\nmodify=1\n[SAVES\\B.SAV]\n"
         "remove=1\n";
  std::ofstream(dir / "broken.conf") << "[saves\nsize=5\n";
  struct Case {
    const char* file;
    bool read;
    std::vector<std::u16string> names;
  } kCases[] = {
      {"files_description.conf", true, {u"saves\\b.sav", u"a.sav"}},
      {"missing.conf", true, {}},
      {"folder.conf", false, {}},
      {"broken.conf", false, {}},
  };
  for (const Case& c : kCases) {
    // The old entry must be gone in each row, also where the read fails.
    std::vector<std::u16string> names = {u"left over"};
    std::u16string path = Utf8ToWide((dir / c.file).string());
    EXPECT_EQ(ReadIniSectionNames(path, &names), c.read) << c.file;
    EXPECT_EQ(names, c.names) << c.file;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velk
