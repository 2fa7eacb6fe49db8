// velk_sandbox_storage_host run as a program: its script's operations on a
// remote storage and the JSON lines of the events the storage sent.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class StorageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BIN_DIR");
    host_ =
        std::string(bin != nullptr ? bin : "") + "/velk_sandbox_storage_host";
    if (access(host_.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_storage_host is not built";
    }
    dir_ = fs::temp_directory_path() /
           ("velk_storage_host_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "u" / "cloud_storage");
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Runs the host over `script` (its folder filled in); the printed lines.
  std::vector<Json::Value> Run(Json::Value script, int* exit_code) {
    if (!script.isMember("file_path")) {
      script["file_path"] = (dir_ / "u" / "cloud_storage").string();
    }
    std::ofstream(dir_ / "script.json") << script.toStyledString();
    const std::string command = "'" + host_ + "' --script='" +
                                (dir_ / "script.json").string() + "' > '" +
                                (dir_ / "out.jsonl").string() + "'";
    platform::ChildProcess host;
    std::string error;
    if (!host.Start("/bin/sh", {"-c", command}, &error)) {
      ADD_FAILURE() << error;
      return {};
    }
    if (!host.Wait(60000, exit_code)) ADD_FAILURE() << "the host did not end";
    std::vector<Json::Value> lines;
    std::ifstream out(dir_ / "out.jsonl");
    for (std::string line; std::getline(out, line);) {
      Json::Value value;
      std::istringstream in(line);
      in >> value;
      lines.push_back(value);
    }
    return lines;
  }

  static Json::Value Step(const char* op) {
    Json::Value step;
    step["op"] = op;
    return step;
  }
  static Json::Value Wait(int event, int timeout_ms = 10000) {
    Json::Value step = Step("wait");
    step["event"] = event;
    step["timeout_ms"] = timeout_ms;
    return step;
  }

  std::string host_;
  fs::path dir_;
};

// The settings lack the player: every operation answers its failure, once.
TEST_F(StorageHostTest, WithoutAPlayerEveryOperationFailsOnce) {
  Json::Value script;
  script["game_id"] = 1234;
  script["user_id"] = 0;
  script["total_quota"] = 100;
  Json::Value begin = Step("begin_sync");
  begin["first_time"] = true;
  for (const Json::Value& step :
       {Step("initial"), begin, Wait(210001), Step("download"), Wait(210002),
        Step("upload"), Wait(210003), Step("quota")}) {
    script["steps"].append(step);
  }
  int code = -1;
  const std::vector<Json::Value> lines = Run(script, &code);
  EXPECT_EQ(code, 0);
  std::vector<std::string> seen;
  for (const Json::Value& line : lines) {
    if (line.isMember("event")) {
      seen.push_back(std::to_string(line["event"].asInt()) + ":" +
                     std::to_string(line["sync_result"].asInt()));
    } else {
      seen.push_back(line["op"].asString() + ":" +
                     Json::FastWriter().write(line["result"]));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"initial:false\n", "210001:1200",
                                            "210002:1204", "210003:1205",
                                            "quota:true\n"}));
  EXPECT_EQ(lines.back()["total"].asInt(), 100);
}

// The storage-service game with nothing changed uploads nothing: progress
// 0 and 100, then success.
TEST_F(StorageHostTest, ServiceUploadOfNothingSucceedsWithItsProgress) {
  Json::Value script;
  script["game_id"] = 2000001;
  script["user_id"] = 7;
  for (const Json::Value& step :
       {Step("initial"), Step("upload"), Wait(210003)}) {
    script["steps"].append(step);
  }
  int code = -1;
  const std::vector<Json::Value> lines = Run(script, &code);
  EXPECT_EQ(code, 0);
  std::vector<int> progress;
  int uploads = 0;
  for (const Json::Value& line : lines) {
    if (line["event"].asInt() == 210004)
      progress.push_back(line["progress"].asInt());
    if (line["event"].asInt() == 210003) {
      ++uploads;
      EXPECT_EQ(line["sync_result"].asInt(), 0);
      EXPECT_EQ(line["game_id"].asUInt64(), 2000001u);
      EXPECT_EQ(line["velk_id"].asUInt64(), 7u);
    }
  }
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(progress, (std::vector<int>{0, 100}));
}

TEST_F(StorageHostTest, AWaitThatNothingAnswersTimesOut) {
  Json::Value script;
  script["game_id"] = 1234;
  script["user_id"] = 7;
  for (const Json::Value& step : {Step("initial"), Wait(210002, 50)}) {
    script["steps"].append(step);
  }
  int code = -1;
  const std::vector<Json::Value> lines = Run(script, &code);
  EXPECT_EQ(code, 3);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["op"].asString(), "timeout");
}

TEST_F(StorageHostTest, ABadScriptIsRefusedBeforeAnythingRuns) {
  Json::Value script;
  script["steps"].append(Step("explode"));
  int code = -1;
  const std::vector<Json::Value> lines = Run(script, &code);
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace velk
