#include "sandbox/storage_host/storage_host_script.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::sandbox {
namespace {

TEST(StorageHostScriptTest, ReadsTheRecordAndTheSteps) {
  const std::string text = R"({
    "game_id": 2000001, "user_id": 72057594037927943, "session_id": 3,
    "file_path": "/d/u/cloud_storage", "total_quota": 4294967295,
    "fixed_file_path": "/fixed/\u00e9", "use_fixed_path": true,
    "offline": true,
    "steps": [{"op": "initial"}, {"op": "begin_sync", "first_time": false},
              {"op": "wait", "event": 210001, "timeout_ms": 500},
              {"op": "follow"}, {"op": "stop"}, {"op": "pump", "ms": 20},
              {"op": "quota"}, {"op": "release"}]})";
  StorageHostScript script;
  std::string error;
  ASSERT_TRUE(ParseStorageHostScript(text, &script, &error)) << error;
  EXPECT_EQ(script.game_id, 2000001u);
  EXPECT_EQ(script.user_id, 72057594037927943ull);
  EXPECT_EQ(script.session_id, 3u);
  EXPECT_EQ(script.file_path, u"/d/u/cloud_storage");
  EXPECT_EQ(script.total_quota, 4294967295u);
  EXPECT_EQ(script.fixed_file_path, u"/fixed/\u00e9");
  EXPECT_TRUE(script.use_fixed_path);
  EXPECT_TRUE(script.offline);
  ASSERT_EQ(script.steps.size(), 8u);
  EXPECT_EQ(script.steps[1].op, StorageOp::kBeginSync);
  EXPECT_FALSE(script.steps[1].flag);
  EXPECT_EQ(script.steps[2].event, 210001);
  EXPECT_EQ(script.steps[2].timeout_ms, 500u);
  EXPECT_EQ(script.steps[3].op, StorageOp::kFollow);
  EXPECT_TRUE(script.steps[4].flag);  // stop sets the flag unless told
  EXPECT_EQ(script.steps[5].ms, 20u);
}

TEST(StorageHostScriptTest, AFolderThatFillsTheFieldIsRefusedNotCut) {
  for (size_t units : {519u, 520u}) {
    const std::string text =
        "{\"file_path\":\"" + std::string(units, 'a') + "\",\"steps\":[]}";
    StorageHostScript script;
    std::string error;
    EXPECT_EQ(ParseStorageHostScript(text, &script, &error), units == 519)
        << units;
    if (units == 520) {
      EXPECT_NE(error.find("file_path"), std::string::npos);
    }
  }
}

TEST(StorageHostScriptTest, BadScriptsNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error_part;
  } kCases[] = {
      {"", "not JSON"},
      {"[1]", "JSON object"},
      {"{}", "\"steps\""},
      {R"({"steps": [{"op": "explode"}]})", "step 0: unknown op \"explode\""},
      {R"({"steps": [{}]})", "step 0: needs an \"op\""},
      {R"({"steps": [{"op": "wait"}]})", "210001 to 210004"},
      {R"({"steps": [{"op": "wait", "event": 210024}]})", "210001 to 210004"},
      {R"({"steps": [{"op": "begin_sync", "first_time": 1}]})", "first_time"},
      {R"({"total_quota": 4294967296, "steps": []})", "total_quota"},
      {R"({"game_id": -1, "steps": []})", "game_id"},
      {R"({"user_id": "7", "steps": []})", "user_id"},
      {"{\"file_path\": \"a\xff\", \"steps\": []}", "UTF-8"},
      {R"({"file_path": "a\u0000b", "steps": []})", "NUL"},
      {R"({"game_id": 1, "game_id": 2, "steps": []})", "not JSON"},
      {R"({"steps": [{"op": "pump", "ms": 3600001}]})", "\"ms\""},
  };
  for (const Case& c : kCases) {
    StorageHostScript script;
    std::string error;
    EXPECT_FALSE(ParseStorageHostScript(c.text, &script, &error)) << c.text;
    EXPECT_NE(error.find(c.error_part), std::string::npos)
        << c.text << " -> " << error;
  }
}

}  // namespace
}  // namespace velk::sandbox
