// The launcher's version out of launchset.xml, from the fixtures beside this
// test and from texts that are not launcher files.
#include "sdk/modules/velk_sdk_game/mediator/launcher_data.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/common/process_log_reader.h"

namespace velk {
namespace {

// Fixture root, from a macro the build must define as a string; the folders launcher and
// launcher_no_clientconf are looked up under it.
const std::string kTestData = VELK_MEDIATOR_TESTDATA;

// Opening tags alone, never closed: Nested(100) passes the limit of 64 at its 65th tag, so the
// text is refused before the XML reader sees it.
std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  return text;
}

TEST(LauncherDataTest, VersionOfTheLauncherFile) {
  // The last three rows fail at different steps, a missing node, a missing file and an empty path,
  // yet all end in the default. In the first row the whole text is lower-cased before parsing,
  // which changes the version's value along with the element names.
  struct Case {
    const char* name;
    std::string folder;
    const char* version;
  } kCases[] = {
      {"element names in capitals, version lower-cased",
       kTestData + "/launcher", "5.2.0.rc1"},
      {"no clientconf", kTestData + "/launcher_no_clientconf", "0.0.0.0"},
      {"no file", kTestData + "/no_such_folder", "0.0.0.0"},
      {"empty install path", "", "0.0.0.0"},
  };
  for (const Case& c : kCases) {
    std::string version;
    ReadLauncherVersion(c.folder, &version);
    EXPECT_EQ(version, c.version) << c.name;
  }
}

// Matches may overlap, as the search resumes one character on: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(LauncherDataTest, MissingClientconfLogsTwoErrorLines) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  std::string version;
  ReadLauncherVersion(kTestData + "/launcher_no_clientconf", &version);
  std::string text = log.ReadThrough("launcher data test done");
  EXPECT_EQ(Count(text, "GetPLCHVersionInfo, no clientconf node"), 1u);
  EXPECT_EQ(Count(text, "GetPLCHVersionInfo, get PLCH version info failed"),
            1u);
  // One line comes from ParseLauncherVersion, the other from ReadLauncherVersion as it falls back;
  // a total of two shows that no other step logged under this tag.
  EXPECT_EQ(Count(text, "[VelkGameMediator]GetPLCHVersionInfo"), 2u);
}

TEST(LauncherDataTest, GameWithoutLauncherLogsNoError) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  std::string version;
  ReadLauncherVersion(kTestData + "/no_such_folder", &version);
  std::string text = log.ReadThrough("launcher data test done");
  EXPECT_EQ(version, "0.0.0.0");
  EXPECT_EQ(Count(text, "PLCH folder path is not exist"), 1u);
  // The absent file ends the read with an info line before an open is tried, so no error may carry
  // that source file's name.
  EXPECT_EQ(Count(text, "[ERROR][launcher_data.cc"), 0u);
}

// No installation folder: the path would name a file at the top of the
// disk, so none is looked for.
TEST(LauncherDataTest, WithoutAnInstallationFolderNoFileIsLookedFor) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  std::string version;
  ReadLauncherVersion("", &version);
  std::string text = log.ReadThrough("launcher data test done");
  EXPECT_EQ(version, "0.0.0.0");
  EXPECT_EQ(Count(text, "no installation folder named"), 1u);
  EXPECT_EQ(Count(text, "PLCH folder path is not exist"), 0u);
}

TEST(LauncherDataTest, TextsThatAreNoLauncherFile) {
  // An empty version element is a success that appends nothing, while "" parses to no nodes and
  // fails at the first lookup. The version stays empty on failure because only ReadLauncherVersion
  // puts in the default.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    const char* version;
  } kCases[] = {
      {"empty version element",
       "<versionupdatedata><clientconf><versiondata><version/></versiondata>"
       "</clientconf></versionupdatedata>",
       true, ""},
      {"first of two versions",
       "<VersionUpdateData><ClientConf><VersionData><Version>1.0</Version>"
       "<Version>2.0</Version></VersionData></ClientConf></VersionUpdateData>",
       true, "1.0"},
      {"no version element",
       "<versionupdatedata><clientconf><versiondata/></clientconf>"
       "</versionupdatedata>",
       false, ""},
      {"unclosed", "<versionupdatedata><clientconf>", false, ""},
      {"not xml", "version=1.0", false, ""},
      {"nested too deep", Nested(100), false, ""},
      {"empty", "", false, ""},
  };
  for (const Case& c : kCases) {
    std::string version;
    EXPECT_EQ(ParseLauncherVersion(c.text, &version), c.ok) << c.name;
    EXPECT_EQ(version, c.version) << c.name;
  }
}

}  // namespace
}  // namespace velk
