/*
 * Runs the settings store against real files in a folder of its own per test. Most checks change
 * the store through a handle and then read the file directly, or write the file directly and read
 * through the handle, so both directions between memory and disk are covered. Contents are mostly
 * compared as parsed JSON, which leaves layout out of it; one test pins the exact text.
 */
#include "sdk/common/velk_settings.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "sdk/common/common_info.h"
#include "sdk/common/log_test_support.h"
#include "sdk/common/string_util.h"

namespace velk {
namespace {

// A text that does not parse fails the test with that text in the message, but does not end it.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
  return value;
}

// Every test gets its own platform application folder.
class VelkSettingsTest : public ::testing::Test {
 protected:
  // A store fixes its path when it is built, so the base must be in place before a test creates a
  // handle.
  void SetUp() override { SetBase(dir_.path()); }
  static void SetBase(const std::string& base) {
    CommonInfo::Instance().SetWStringValue(common_info_key::kAppPath,
                                           Utf8ToWide(base));
  }
  // Spells the path with the native separator; the store itself builds it with backslashes and
  // converts it for file access.
  std::string PlayerFile(const std::string& name) const {
    return dir_.path() + "/app_settings/7/42/" + name;
  }
  // Another program writes the file; its time stamp moves on for certain.
  static void WriteOutside(const std::string& path, const std::string& text) {
    // The old time is read first, so the file must already exist: this overload throws when it
    // does not.
    const auto before = std::filesystem::last_write_time(path);
    testing::WriteFile(path, text);
    // Two seconds exceed the step of coarse file clocks, so the store's stamp differs even if both
    // writes fall into the same tick and have the same size.
    std::filesystem::last_write_time(path, before + std::chrono::seconds(2));
  }

  testing::ScopedTempDir dir_;
};

TEST_F(VelkSettingsTest, FirstValueCreatesTheFoldersAndTheFile) {
  VelkSettings settings(42, 7, "achievement");
  Json::Value out;
  // Before the first save there is no file, which is a different result from a missing member.
  EXPECT_EQ(settings.GetValue("achv_meta", &out), kSettingsNoFile);

  Json::Value meta(Json::objectValue);
  meta["meta"] = "CgQIARAB";
  ASSERT_EQ(settings.SetValue("achv_meta", meta), kSettingsOk);
  // Compares the raw text: three spaces per level and a final newline are what the writer
  // produces.
  EXPECT_EQ(
      testing::ReadFile(PlayerFile("achievement")),
      "{\n   \"achv_meta\" : {\n      \"meta\" : \"CgQIARAB\"\n   }\n}\n");
  ASSERT_EQ(settings.GetValue("achv_meta/meta", &out), kSettingsOk);
  EXPECT_EQ(out.asString(), "CgQIARAB");
}

TEST_F(VelkSettingsTest, PathsFollowGamePlayerAndName) {
  struct Case {
    std::string base;
    uint64_t player;
    // The base keeps its own separators and the rest is joined with backslashes. The third case
    // ends in one already, which must not be doubled.
    std::string expected;
  } const kCases[] = {
      {"/data/app", 42, "/data/app\\app_settings\\7\\42\\sw_subscriptions"},
      {"/data/app", 0, "/data/app\\app_settings\\7_only\\sw_subscriptions"},
      {"C:\\app\\", 42, "C:\\app\\app_settings\\7\\42\\sw_subscriptions"},
  };
  for (const Case& c : kCases) {
    SetBase(c.base);
    EXPECT_EQ(WideToUtf8(VelkSettings::MakeSettingsPath(c.player, 7,
                                                        "sw_subscriptions")),
              c.expected);
  }
  // The last case left another base in the shared store, so the test's own folder is put back
  // before a file is written.
  SetBase(dir_.path());
  // The one-argument constructor stands for player 0, hence the folder "7_only" and no player
  // level.
  ASSERT_EQ(VelkSettings(7).SetValue("achv_meta", 1), kSettingsOk);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() +
                                      "/app_settings/7_only/achievement_meta"));
}

TEST_F(VelkSettingsTest, KeyPathsWalkWithoutChangingTheDocument) {
  const std::string path = PlayerFile("doc");
  // The file is written here and not by a save, so its folders have to be made by hand.
  std::filesystem::create_directories(dir_.path() + "/app_settings/7/42");
  testing::WriteFile(path, R"({"a": {"b": 1, "n": null}, "s": "text"})");
  VelkSettings settings(42, 7, "doc");

  // The cases separate a member that holds null ("a/n", found) from a missing one ("a/x/b") and
  // from a step into a number ("a/b/c") or a text ("s/x").
  struct Case {
    const char* key;
    int result;
    const char* value;  // JSON of the value found
  } const kCases[] = {
      {"a/b", kSettingsOk, "1"},
      {"a", kSettingsOk, R"({"b": 1, "n": null})"},
      {"a/n", kSettingsOk, "null"},
      {"a/x/b", kSettingsBadKey, nullptr},
      {"a/b/c", kSettingsBadKey, nullptr},
      {"s/x", kSettingsBadKey, nullptr},
      {"missing", kSettingsBadKey, nullptr},
      {"", kSettingsOk, R"({"a": {"b": 1, "n": null}, "s": "text"})"},
  };
  // One handle serves all cases, and the empty key comes last: it returns the whole document and
  // so shows that the failed lookups inserted nothing.
  for (const Case& c : kCases) {
    Json::Value out;
    EXPECT_EQ(settings.GetValue(c.key, &out), c.result) << c.key;
    if (c.value != nullptr) {
      EXPECT_EQ(out, Parse(c.value)) << c.key;
    }
  }

  // A member on the way that holds a number cannot take members.
  const std::string before = testing::ReadFile(path);
  // The way "a/b" ends at the number 1, so the call is refused before it changes or saves
  // anything.
  EXPECT_EQ(settings.SetValue("a/b/c", 2), kSettingsBadKey);
  EXPECT_EQ(testing::ReadFile(path), before);
  ASSERT_EQ(settings.SetValue("x/y/z", 3), kSettingsOk);
  EXPECT_EQ(Parse(testing::ReadFile(path))["x"]["y"]["z"].asInt(), 3);
}

TEST_F(VelkSettingsTest, OutsideChangesAreReadAndNotOverwritten) {
  VelkSettings settings(42, 7, "achievement");
  ASSERT_EQ(settings.SetValue("ours", 1), kSettingsOk);
  const std::string path = PlayerFile("achievement");

  WriteOutside(path, R"({"ours": 1, "theirs": 2})");
  Json::Value out;
  // The handle has cached its own document by now, so finding "theirs" proves that the new stamp
  // caused a reload.
  ASSERT_EQ(settings.GetValue("theirs", &out), kSettingsOk);
  EXPECT_EQ(out.asInt(), 2);

  // Changed again, and our next write comes before any read.
  WriteOutside(path, R"({"ours": 1, "theirs": 2, "later": 3})");
  ASSERT_EQ(settings.SetValue("mine", 4), kSettingsOk);
  const Json::Value document = Parse(testing::ReadFile(path));
  // "later" was not in the cached copy; it survives because the change was applied to a freshly
  // loaded document.
  EXPECT_EQ(document["later"].asInt(), 3);
  EXPECT_EQ(document["mine"].asInt(), 4);
}

TEST_F(VelkSettingsTest, CorruptDocumentIsKeptAsideNotOverwritten) {
  std::filesystem::create_directories(dir_.path() + "/app_settings/7/42");
  const std::string path = PlayerFile("achievement");
  // The first text is cut off in the middle of a string, as after a broken write; the second is no
  // JSON from its first letter.
  const std::string kBroken[] = {"{\"pending_achv\": {\"achv\": \"AAAA",
                                 "not json at all"};
  const std::string kKept[] = {path + ".corrupt", path + ".corrupt.2"};
  for (int i = 0; i < 2; ++i) {
    testing::WriteFile(path, kBroken[i]);
    // A new handle in each round loads from scratch. Round two finds ".corrupt" taken by round
    // one, so its text goes to ".corrupt.2".
    VelkSettings settings(42, 7, "achievement");
    // The call succeeds in spite of the broken file: the document starts empty and holds just the
    // new member afterwards.
    ASSERT_EQ(settings.SetValue("achieved_achv", "x"), kSettingsOk);
    EXPECT_EQ(testing::ReadFile(kKept[i]), kBroken[i]);
    EXPECT_EQ(Parse(testing::ReadFile(path)),
              Parse(R"({"achieved_achv": "x"})"));
  }
}

TEST_F(VelkSettingsTest, ResetPendingAchvRemovesOnlyThatMember) {
  VelkSettings settings(42, 7, "achievement");
  // Keys with a slash create the outer object too, so the reset has a whole subtree to remove and
  // a neighbour to spare.
  ASSERT_EQ(settings.SetValue("pending_achv/achv", "p"), kSettingsOk);
  ASSERT_EQ(settings.SetValue("achieved_achv/achv", "a"), kSettingsOk);
  ASSERT_EQ(settings.ResetPendingAchv(), kSettingsOk);
  const std::string path = PlayerFile("achievement");
  EXPECT_EQ(Parse(testing::ReadFile(path)),
            Parse(R"({"achieved_achv": {"achv": "a"}})"));

  const std::string before = testing::ReadFile(path);
  // With the member already gone the reset still saves and returns kSettingsOk, and the rewritten
  // text is the same byte for byte.
  ASSERT_EQ(settings.ResetPendingAchv("ignored"), kSettingsOk);
  EXPECT_EQ(testing::ReadFile(path), before);
}

}  // namespace
}  // namespace velk
