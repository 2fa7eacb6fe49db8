// velk_sandbox_storage_host run as a program: its script's operations on a
// remote storage and the JSON lines of the events the storage sent.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sandbox/storage_host/storage_host_test_support.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using storage_host_test::Step;
using storage_host_test::Wait;

// Gives each test its own folder for the host program to work in. The process id and the test name
// are part of the folder's name, so tests running at the same time do not share one.
class StorageHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = storage_host_test::HostProgram();
    // A skip here keeps the test body from running, but TearDown still runs, with `dir_` empty.
    if (host_.empty()) GTEST_SKIP() << "velk_sandbox_storage_host is not built";
    dir_ = fs::temp_directory_path() /
           ("velk_storage_host_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "u" / "cloud_storage");
  }
  void TearDown() override {
    std::error_code ignored;
    // The empty test covers a skipped SetUp. The overload with an error code keeps a failed
    // removal from throwing out of TearDown.
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Runs the host over `script` (its folder filled in); the printed lines.
  std::vector<Json::Value> Run(Json::Value script, int* exit_code) {
    // `script` is a copy, so the caller's value stays without the folder. A "file_path" the test
    // set itself is kept.
    if (!script.isMember("file_path")) {
      script["file_path"] = (dir_ / "u" / "cloud_storage").string();
    }
    storage_host_test::HostRun run =
        storage_host_test::RunHost(host_, dir_, "script", script);
    *exit_code = run.exit_code;
    return run.lines;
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
  // Each wait follows the operation whose event it expects, so the events come out in a fixed
  // order.
  for (const Json::Value& step :
       {Step("initial"), begin, Wait(210001), Step("download"), Wait(210002),
        Step("upload"), Wait(210003), Step("quota")}) {
    script["steps"].append(step);
  }
  int code = -1;
  const std::vector<Json::Value> lines = Run(script, &code);
  EXPECT_EQ(code, 0);
  // Event lines become "event:sync_result" and the others "op:result". Comparing the whole list
  // then checks order and count too, so a failure reported twice would break the test.
  std::vector<std::string> seen;
  for (const Json::Value& line : lines) {
    if (line.isMember("event")) {
      seen.push_back(std::to_string(line["event"].asInt()) + ":" +
                     std::to_string(line["sync_result"].asInt()));
    } else {
      // FastWriter ends its text with a newline, which is why the expected entries for operations
      // carry "\n".
      seen.push_back(line["op"].asString() + ":" +
                     Json::FastWriter().write(line["result"]));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"initial:false\n", "210001:1200",
                                            "210002:1204", "210003:1205",
                                            "quota:true\n"}));
  // The last line answers the quota step, and its total is the script's "total_quota": this
  // operation works without a player.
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
    // Lines of operations have no "event"; the lookup then gives null, which asInt turns into 0,
    // so they match neither test.
    if (line["event"].asInt() == 210004)
      progress.push_back(line["progress"].asInt());
    if (line["event"].asInt() == 210003) {
      ++uploads;
      EXPECT_EQ(line["sync_result"].asInt(), 0);
      EXPECT_EQ(line["game_id"].asUInt64(), 2000001u);
      // The event names the player by the script's "user_id".
      EXPECT_EQ(line["velk_id"].asUInt64(), 7u);
    }
  }
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(progress, (std::vector<int>{0, 100}));
}

// No download is started, so event 210002 does not come and the wait ends after its 50 ms. Exit
// code 3 stands for this, apart from the 2 of a refused script.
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

// What points the host at a backend is checked before anything runs, and
// a refusal never quotes the credential.
TEST_F(StorageHostTest, BadBackendOptionsAreRefusedBeforeAnythingRuns) {
  // 32 digits, so a valid key of 16 bytes. The rows can then spoil one thing at a time.
  const std::string key = std::string(32, 'a');
  const std::string ticket = "0123456789abcdef";
  // Writes a credential file and returns the option that names it. Player and key length go into
  // the file name, because all the files are written while the table is built, before the first
  // run; equal names would overwrite each other. The temporary stream closes at the end of its
  // statement, so the file is complete by then.
  auto credential = [&](uint64_t velk_id, const std::string& session_key) {
    const fs::path path = dir_ / ("credential_" + std::to_string(velk_id) +
                                  "_" + std::to_string(session_key.size()));
    std::ofstream(path) << "{\"velkid\":" << velk_id
                        << ",\"game_id\":1234,\"key_id\":3,"
                           "\"game_session_key\":\""
                        << session_key << "\",\"encrypted_game_ticket\":\""
                        << ticket << "\",\"server_random\":9}";
    return "--credential=" + path.string();
  };
  const std::string url = "--backend_url=https://127.0.0.1:1";
  // The credential for player 8 is well formed but does not match the script's player 7. Cutting
  // two digits off the key leaves 15 bytes, which are still hexadecimal but too few.
  struct Case {
    std::vector<std::string> options;
    const char* error_part;
  } const kCases[] = {
      {{credential(7, key)}, "need --backend_url"},
      {{"--backend_url=ftp://127.0.0.1:1"}, "https:// or http://"},
      {{"--backend_url=https://127.0.0.1"}, "port"},
      {{"--backend_url=https://:443"}, "host"},
      {{url, credential(8, key)}, "player 8 in game 1234"},
      {{url, credential(7, key.substr(2))}, "game_session_key"},
      {{url, "--credential=" + (dir_ / "none").string()}, "cannot read"},
      {{url, "--backend_ca=" + (dir_ / "none").string()}, "--backend_ca"},
      {{"--extra"}, "--extra"},
  };
  // The script itself is valid, so a refusal can come only from the options. Its folder is set
  // here because RunHost is called directly, past the Run helper that would fill it in.
  Json::Value script;
  script["game_id"] = 1234;
  script["user_id"] = 7;
  script["file_path"] = (dir_ / "u" / "cloud_storage").string();
  script["steps"].append(Step("initial"));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error_part);
    storage_host_test::HostRun run =
        storage_host_test::RunHost(host_, dir_, "script", script, c.options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.lines.empty());
    EXPECT_NE(run.errors.find(c.error_part), std::string::npos) << run.errors;
    // The shortened key is part of the full one, so this one search finds either of them in the
    // output.
    EXPECT_EQ(run.errors.find(key.substr(2)), std::string::npos);
    EXPECT_EQ(run.errors.find(ticket), std::string::npos);
  }
}

}  // namespace
}  // namespace velk
