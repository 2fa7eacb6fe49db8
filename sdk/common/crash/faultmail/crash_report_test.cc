// The report faultmail builds: safe names, only regular files copied, and the
// kept form that packs and unpacks to the same entries.
#include "sdk/common/crash/faultmail/crash_report.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "sdk/common/crash/crash_desc_layout.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

namespace fs = std::filesystem;

// The pointer refers into the report's own entries and holds only while they are unchanged. Null
// means no such entry, which the tests use to prove that a file was left out.
const ReportEntry* Find(const CrashReport& report, const std::string& name) {
  for (const ReportEntry& e : report.entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// In the accented case, the space gives one underscore and the two UTF-8 bytes of the accented
// letter give two more, hence "a_b__.txt".
TEST(CrashReportTest, NamesFromTheAreaStayInsideTheReport) {
  struct Case {
    std::u16string name;
    std::string safe;
  } kCases[] = {
      {u"game.log", "game.log"},
      {u"../../etc/passwd", "passwd"},
      {u"C:\\Games\\logs\\run.log", "run.log"},
      {u".hidden", "_hidden"},
      {u"a b\u00e9.txt", "a_b__.txt"},
      {u"logs/", "file"},
      {u"", "file"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(SafeReportFileName(c.name), c.safe) << c.safe;
    EXPECT_TRUE(IsSafeReportName(SafeReportFileName(c.name)));
  }
  // Three hundred characters are cut to the longest length IsSafeReportName accepts.
  EXPECT_EQ(SafeReportFileName(std::u16string(300, u'x')).size(), 128u);
  EXPECT_FALSE(IsSafeReportName("../x"));
  EXPECT_FALSE(IsSafeReportName(".."));
  EXPECT_TRUE(IsReportGuid("0A1B2C3D-0000-4000-8000-00000000000F-tmp"));
  EXPECT_FALSE(IsReportGuid("../x"));
  EXPECT_FALSE(IsReportGuid(""));
}

TEST(CrashReportTest, OnlyRegularFilesOfThisUserAreCopied) {
  testing::ScopedTempDir temp;
  std::string logs = temp.path() + "/logs";
  fs::create_directory(logs);
  std::ofstream(logs + "/game.log") << "line 1\n";
  std::ofstream(logs + "/other.log") << "line 2\n";
  std::ofstream(temp.path() + "/secret.txt") << "secret";
  // The link lies in the listed folder and ends in ".log", so it is tried both by name and through
  // the pattern.
  fs::create_symlink(temp.path() + "/secret.txt", logs + "/link.log");
  CrashReportDescription d;
  d.files.push_back(
      {Utf8ToWide(logs + "/game.log"), u"game.log", u"extra file"});
  d.files.push_back(
      {Utf8ToWide(logs + "/link.log"), u"link.log", u"extra file"});
  d.files.push_back({u"/dev/null", u"null", u"extra file"});
  d.files.push_back({Utf8ToWide(logs + "/*.log"), Utf8ToWide(logs + "/*.log"),
                     u"extra file"});
  d.data.push_back({u"comment", 16, "it crashed"});
  // The path part is dropped, giving "detail.dat", and an item without bytes still gets an entry.
  d.data.push_back({u"../detail", 16, ""});
  CrashReport report = BuildCrashReport(d, "GUID-1");
  EXPECT_EQ(report.entries[0].name, kDescriptionEntry);
  ASSERT_NE(Find(report, "game.log"), nullptr);
  EXPECT_EQ(Find(report, "game.log")->bytes, "line 1\n");
  // The pattern copies both regular files again, under names of their own,
  // and never the link.
  ASSERT_NE(Find(report, "game_2.log"), nullptr);
  ASSERT_NE(Find(report, "other.log"), nullptr);
  EXPECT_EQ(Find(report, "link.log"), nullptr);
  EXPECT_EQ(Find(report, "null"), nullptr);
  for (const ReportEntry& e : report.entries) {
    EXPECT_EQ(e.bytes.find("secret"), std::string::npos) << e.name;
  }
  ASSERT_NE(Find(report, "comment.dat"), nullptr);
  EXPECT_EQ(Find(report, "comment.dat")->bytes, "it crashed");
  EXPECT_NE(Find(report, "detail.dat"), nullptr);

  Json::Value json;
  std::istringstream(report.entries[0].bytes) >> json;
  EXPECT_EQ(json["guid"].asString(), "GUID-1");
  // The JSON lists what was asked for, so the link and the device count although neither was
  // copied.
  EXPECT_EQ(json["files"].size(), 4u);
  // Ten is the size of "it crashed"; the 16 given with the item does not appear here.
  EXPECT_EQ(json["data"][0]["length"].asUInt(), 10u);

  // Neither "report" nor the folder below it exists yet, so both levels have to be created.
  std::string folder = temp.path() + "/report/GUID-1";
  std::string error;
  ASSERT_TRUE(WriteReportFolder(report, folder, &error)) << error;
  std::ifstream copied(folder + "/comment.dat");
  std::string text((std::istreambuf_iterator<char>(copied)),
                   std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "it crashed");
}

TEST(CrashReportTest, KeptReportPacksAndUnpacks) {
  CrashReport report;
  report.guid = "G";
  // Zero bytes and an empty entry show that the form relies on lengths and not on terminators.
  report.entries = {{kDescriptionEntry, "{}"},
                    {"a.log", std::string("\0\1\2", 3)},
                    {"empty.dat", ""}};
  std::string packed = PackReport(report);
  CrashReport back;
  std::string error;
  ASSERT_TRUE(UnpackReport(packed, &back, &error)) << error;
  ASSERT_EQ(back.entries.size(), 3u);
  EXPECT_EQ(back.entries[1].bytes, std::string("\0\1\2", 3));
  // Equal bytes are possible although back.guid is empty, because PackReport writes only the
  // entries.
  EXPECT_EQ(PackReport(back), packed);

  // Cutting one byte hits the last entry: "empty.dat" needs 9 name bytes and 4 length bytes, but
  // only 12 remain. The added "x" passes the entry loop and fails the final size check.
  struct Case {
    const char* what;
    std::string bytes;
  } kCases[] = {
      {"empty", ""},
      {"another magic", "VFMREPT2" + packed.substr(8)},
      {"cut in an entry", packed.substr(0, packed.size() - 1)},
      {"trailing bytes", packed + "x"},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(UnpackReport(c.bytes, &back, &error)) << c.what;
  }
  // PackReport does not check names, so it can produce the bad input that UnpackReport must
  // refuse.
  CrashReport unsafe = report;
  unsafe.entries[1].name = "../a.log";
  EXPECT_FALSE(UnpackReport(PackReport(unsafe), &back, &error));
  // Both names are acceptable by themselves, so only the check of the first entry can refuse this
  // one.
  CrashReport no_description = report;
  std::swap(no_description.entries[0], no_description.entries[1]);
  EXPECT_FALSE(UnpackReport(PackReport(no_description), &back, &error));
}

}  // namespace
}  // namespace velk::crash
