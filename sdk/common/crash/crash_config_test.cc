// The configuration thread's readers of outside input: host list,
// configuration answer, the configuration buffer and the offline reports.
#include "sdk/common/crash/crash_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "sdk/common/crash/crash_log.h"
#include "sdk/common/crash/crash_test_support.h"
#include "sdk/common/string_util.h"

namespace velk::crash {
namespace {

// The lines these readers log are part of what they do.
const bool kLogOn = (CrashLogInit(0), true);

// One loop covers both results because the table starts with an entry that no body names. In the
// second body the last semicolon sits inside the trailing comment, so the cut text runs past the
// object and the strict parser refuses it. ";{" fails earlier, as its semicolon comes before the
// brace.
TEST(CrashHostListTest, BodyBetweenFirstBraceAndLastSemicolon) {
  struct Case {
    const char* body;
    const char* line;  // the error logged, or null when it parses
    // In the order the entry's container iterates: the first body's four pieces give two
    // addresses, with the empty piece and the repeat gone.
    std::vector<std::string> addresses;
  } kCases[] = {
      {R"(var velk_hosts = {"data":[{"domain":"d.test","ip_list":"10.0.0.2,,10.0.0.1,10.0.0.2"}]};)",
       nullptr,
       {"10.0.0.1", "10.0.0.2"}},
      {R"(x={"data":[{"domain":"d.test","ip_list":"10.0.0.1"}]};/* a; */)",
       "CDN Parse no object fail",
       {}},
      {R"({"data":[{"domain":"d.test","ip_list":"10.0.0.1"}]})",
       "CDN Parse json fail",
       {}},
      {";{", "CDN Parse json fail", {}},
      {"", "CDN Parse json fail", {}},
      {"v = [1,2];", "CDN Parse json fail", {}},
      {"v = {not json};", "CDN Parse no object fail", {}},
      {R"(v = {"other":1};)", "CDN Parse no data fail", {}},
      {R"(v = {"data":{"domain":"d.test"}};)",
       "CDN Parse data format fail",
       {}},
      {R"(v = {"data":[1,{"domain":"","ip_list":"1"},{"domain":"d.test","ip_list":7}]};)",
       "",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    CrashDomainTable table;
    table["kept.test"].domain = "kept.test";
    bool ok = false;
    std::string log =
        CaptureDebugOutput([&] { ok = ParseHostList(c.body, &table); });
    EXPECT_EQ(ok, c.line == nullptr);
    if (c.line == nullptr) {
      // Size 1 also shows that kept.test was swapped out rather than merged with the new list.
      ASSERT_EQ(table.size(), 1u);
      const CrashDomainEntry& entry = table.at("d.test");
      EXPECT_EQ(entry.domain, "d.test");
      EXPECT_EQ(std::vector<std::string>(entry.addresses.begin(),
                                         entry.addresses.end()),
                c.addresses);
      EXPECT_NE(log.find("LoadIpList, add[d.test] -> ["), std::string::npos);
    } else {
      // A failed list leaves the client's table as it was.
      EXPECT_EQ(table.count("kept.test"), 1u);
      // The last case has an empty `line`, which is found in any log, so there the return value
      // and the kept entry carry the check.
      EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
  }
}

// Five of the bodies end in the same "{}", so the log line tells which path was taken. "[0]" is
// valid JSON but no object, and the body with only "config" has no "result"; both log the same
// line as text that is not JSON.
TEST(CrashConfigAnswerTest, DocumentOfEachAnswer) {
  struct Case {
    const char* body;
    const char* text;
    const char* line;
  } kCases[] = {
      {R"({"result":0,"config":{"a":1}})", R"({"config":{"a":1}})",
       "config result = 0"},
      {R"({"result":0})", R"({"config":null})", "config result = 0"},
      {R"({"result":3})", "{}", "result code fail"},
      {R"({"result":"0","config":{"a":1}})", "{}", "Parse [result] failed"},
      {"<html>busy</html>", "{}", "Parse response json failed"},
      {"[0]", "{}", "Parse response json failed"},
      {R"({"config":{}})", "{}", "Parse response json failed"},
      {R"({"result":0,"config":"\u00e9"})", "{\"config\":\"\xc3\xa9\"}",
       "config result = 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.body);
    std::string text;
    std::string log =
        CaptureDebugOutput([&] { text = ConfigTextFromAnswer(c.body); });
    EXPECT_EQ(text, c.text);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  // A "result" of the wrong type logs its own line first and then the fallback value; the loop
  // looked for the former, this for the latter.
  std::string log =
      CaptureDebugOutput([] { ConfigTextFromAnswer(R"({"result":"x"})"); });
  EXPECT_NE(log.find("config result = 1"), std::string::npos);
}

// The third text has 10,290 units and is cut to 10,239. In the last, a four-byte UTF-8 character
// takes two UTF-16 units.
TEST(CrashConfigBufferTest, AtMostOneUnitShortOfTheBuffer) {
  struct Case {
    std::string text;
    size_t units;
  } kCases[] = {
      {"{}", 2},
      {std::string(kCrashConfigUnits - 1, 'a'), kCrashConfigUnits - 1},
      {std::string(kCrashConfigUnits + 50, 'a'), kCrashConfigUnits - 1},
      // A pair that would be cut in half is left out whole.
      {std::string(kCrashConfigUnits - 2, 'a') + "\xf0\x9f\x98\x80",
       kCrashConfigUnits - 2},
  };
  for (const Case& c : kCases) {
    // Filled with x so that a zero found afterwards must have been written by the call.
    std::vector<char16_t> buffer(kCrashConfigUnits, u'x');
    EXPECT_EQ(CopyConfigText(c.text, buffer.data()), c.units);
    // For a short text these are two places, the unit after the text and the end of the zero fill;
    // at 10,239 units both look at the same element.
    EXPECT_EQ(buffer[c.units], u'\0');
    EXPECT_EQ(buffer.back(), u'\0');
  }
}

// The folder grows in steps. At first there is no Offline folder, which must give false and not an
// exception. Then come only near misses: a directory ending in .bin, a file with another extension
// and a .bin file outside Offline. The real report is added last, so a match can come from it
// alone.
TEST(CrashOfflineRecordTest, FindsABinFileOfTheOfflineFolder) {
  testing::ScopedTempDir dir;
  std::u16string folder = Utf8ToWide(dir.path());
  std::string guid;
  EXPECT_FALSE(ScanOfflineRecord(folder, &guid));
  std::filesystem::create_directories(dir.path() + "/Offline/skip.bin");
  testing::WriteFile(dir.path() + "/Offline/notes.txt", "x");
  testing::WriteFile(dir.path() + "/stray.bin", "x");
  EXPECT_FALSE(ScanOfflineRecord(folder, &guid));
  testing::WriteFile(
      dir.path() + "/Offline/1b4e28ba-2fa1-11d2-883f-0016d3cca427.bin", "x");
  std::string log = CaptureDebugOutput(
      [&] { EXPECT_TRUE(ScanOfflineRecord(folder, &guid)); });
  EXPECT_EQ(guid, "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
  EXPECT_NE(log.find("will resend offline guid=[1b4e28ba"), std::string::npos);
}

}  // namespace
}  // namespace velk::crash
