// Cloud storage across processes: the sandbox platform client gives a game on
// the real mediator its user data folder, quota, storage id and switches, and
// sends command 137; the game's helper sends 137 back through its pipe.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/platform_client/sandbox_session.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPlayer = 72057594037927943ull;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  std::vector<std::string> report;
  std::vector<Json::Value> received;  // packages the platform received

  bool Has(const std::string& line) const {
    return std::find(report.begin(), report.end(), line) != report.end();
  }
  std::vector<std::string> ReceivedTexts(int cmd) const {
    std::vector<std::string> texts;
    for (const Json::Value& entry : received) {
      if (entry["cmd"].asInt() == cmd)
        texts.push_back(entry["text"].asString());
    }
    return texts;
  }
};

class StorageEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
    // Short: the pipe paths below it must fit a socket address.
    session_ = std::make_unique<sandbox::SandboxSession>("velk_st");
    dir_ = session_->dir();
    setenv("VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/", 1);
    setenv("VELK_QOS_CACHE_DIR", (dir_ / "qos_cache").c_str(), 1);
    game_id_ = 7000 + static_cast<uint64_t>(getpid() % 100000) * 10;
    fs::create_directories(UserData());
  }

  fs::path UserData() const { return dir_ / "user"; }

  // `fields` are more fields of the initialize information; `on_init` the
  // envelopes the platform sends once the game reported its start-up;
  // `with_user_data` names the player's folder.
  Outcome Run(const std::string& fields,
              const std::vector<std::string>& on_init, const std::string& steps,
              bool with_user_data = true) {
    std::string user_data =
        with_user_data ? "user_data_path: \"" + UserData().string() + "\" "
                       : std::string();
    std::string init =
        "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
        "\"127.0.0.1\" velk_port: 9 game_id: " +
        std::to_string(game_id_) + " velk_id: " + std::to_string(kPlayer) +
        " " + user_data + fields + " }";
    Json::Value script(Json::arrayValue);
    Json::Value first;
    first["at_ms"] = 0;
    first["send"] = init;
    script.append(first);
    if (!on_init.empty()) {
      Json::Value second;
      second["on_cmd"] = 1000;
      for (const std::string& text : on_init) second["send"].append(text);
      script.append(second);
    }
    std::string error;
    std::vector<std::string> game_args = {
        "--report=" + session_->report_path(),
        "--game_id=" + std::to_string(game_id_), "--steps=" + steps};
    EXPECT_EQ(session_->Run(
                  static_cast<uint32_t>(game_id_) + 1500000000u, script,
                  sandbox::SandboxSession::BinDir() + "/velk_storage_test_game",
                  game_args, &error),
              0)
        << error;
    Outcome out;
    out.report = session_->ReportLines();
    for (const Json::Value& entry : session_->Journal()) {
      if (entry.isMember("cmd") && !entry.isMember("event")) {
        out.received.push_back(entry);
      }
    }
    return out;
  }

  std::string Enable(uint64_t game_id, int app, int player) const {
    return "cmd: VELK_XG_CLOUD_STORAGE_ENABLE cloud_storage_enable_info { "
           "game_id: " +
           std::to_string(game_id) +
           " enable_storage_for_app: " + std::to_string(app) +
           " enable_storage_for_player: " + std::to_string(player) + " }";
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  fs::path dir_;
  uint64_t game_id_ = 0;
};

TEST_F(StorageEndToEndTest, StorageIdPicksTheRootBeforeTheDocumentLoads) {
  // A document in the storage id's root, naming one file that is there and
  // one that is gone: start-up loads it from that root and prunes it.
  fs::path root = UserData() / "cloud_storage" / "user_space" / "12345" /
                  "formal" / "content";
  fs::create_directories(root / "files");
  std::ofstream(root / "files" / "seed.sav") << "seeded";
  std::ofstream(root / "files_description.json")
      << R"({"DescriptionList":[{"Filename":"gone.sav","Modify":"0"},)"
      << R"({"Filename":"seed.sav","Modify":"0","Size":"6"}]})";
  Outcome out =
      Run("quota: 1 storage_id: 12345 enable_storage_for_app: 1 "
          "enable_storage_for_player: 0",
          {},
          "root,count,list,read:seed.sav,quota,wait:6001,sync:" +
              std::to_string(game_id_) +
              ",sync:" + std::to_string(game_id_ + 1) + ",quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("unprepared 1 1")) << report;
  EXPECT_TRUE(out.Has("prepared 1 0")) << report;
  EXPECT_TRUE(out.Has("root " + root.string() + "/")) << report;
  EXPECT_TRUE(out.Has("count 1")) << report;
  EXPECT_TRUE(out.Has("list seed.sav")) << report;
  EXPECT_TRUE(out.Has("read seed.sav 0 seeded")) << report;
  EXPECT_EQ(ReadAll(root / "files_description.json").find("gone.sav"),
            std::string::npos);
  EXPECT_TRUE(out.Has("quota 0")) << report;
  EXPECT_TRUE(out.Has("event 6001 result 0 total 1024 available 1018 game " +
                      std::to_string(game_id_) + " player " +
                      std::to_string(kPlayer)))
      << report;
  // The helper's 137 reached the platform on the game's pipe with the
  // game's switches; another game has no pipe here.
  EXPECT_TRUE(out.Has("sync " + std::to_string(game_id_) + " 1")) << report;
  EXPECT_TRUE(out.Has("sync " + std::to_string(game_id_ + 1) + " 0")) << report;
  std::vector<std::string> sent = out.ReceivedTexts(137);
  ASSERT_EQ(sent.size(), 1u) << report;
  EXPECT_NE(sent[0].find("game_id: " + std::to_string(game_id_)),
            std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find("enable_storage_for_app: 1"), std::string::npos)
      << sent[0];
  EXPECT_NE(sent[0].find("enable_storage_for_player: 0"), std::string::npos)
      << sent[0];
}

TEST_F(StorageEndToEndTest, Command137ForThisGameAloneTurnsTheSwitches) {
  // Without the fields both switches are off; then 137 for this game turns
  // them on, and neither one for another game nor one without its
  // sub-message turns them off again.
  Outcome out =
      Run("",
          {Enable(game_id_, 1, 1), Enable(game_id_ + 1, 0, 0),
           "cmd: VELK_XG_CLOUD_STORAGE_ENABLE"},
          "until_switches:1:1,save:saves/a.sav:hello,read:saves\\a.sav,"
          "root,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("prepared 0 0")) << report;
  EXPECT_TRUE(out.Has("switches 1 1")) << report;
  EXPECT_TRUE(out.Has("save saves/a.sav 0 5")) << report;
  EXPECT_TRUE(out.Has("read saves\\a.sav 0 hello")) << report;
  fs::path root = UserData() / "cloud_storage";
  EXPECT_TRUE(out.Has("root " + root.string() + "/")) << report;
  EXPECT_EQ(ReadAll(root / "files" / "saves" / "a.sav"), "hello");
}

TEST_F(StorageEndToEndTest, QuotaOfflineAnswersEight) {
  Outcome out = Run("quota: 1 platform_state: VELK_PLATFORM_STATE_OFFLINE", {},
                    "quota,count,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("quota 8")) << report;
  for (const std::string& line : out.report) {
    EXPECT_EQ(line.rfind("event 6001", 0), std::string::npos) << line;
  }
}

TEST_F(StorageEndToEndTest, WithoutAUserDataFolderNoFileIsMade) {
  // The root would start at the top of the disk.
  bool existed = fs::exists("/cloud_storage");
  Outcome out =
      Run("", {}, "save:a.sav:x,count,quit", /*with_user_data=*/false);
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("save a.sav 1003 0")) << report;
  EXPECT_TRUE(out.Has("count 0")) << report;
  EXPECT_EQ(fs::exists("/cloud_storage"), existed);
}

}  // namespace
}  // namespace velk
