// The DLC helper in both roles across processes: the sandbox platform client
// keeps the install-state file and carries out removals, a game on the real
// mediator lists, installs and removes.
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
#include "sdk/modules/velk_sdk/dlc/dlc_install_file.h"
#include "sdk/modules/velk_sdk/dlc/dlc_test_support.h"

namespace velk {
namespace {

using testing_dlc::ReadAll;

namespace fs = std::filesystem;

// Equal to 2^56 + 7, so a path that narrowed the id to 32 bits would leave 7 and one that went
// through a double would round it to 2^56. Either would miss the entries written for this player.
constexpr uint64_t kPlayer = 72057594037927943ull;

// One run seen from both sides: `report` comes from the game's own file, the other three from the
// platform process's journal. Run() fills it.
struct Outcome {
  std::vector<std::string> report;    // the game's lines
  std::vector<int> received;          // commands the platform received
  std::vector<int> sent;              // commands the platform's helper sent
  std::vector<Json::Value> platform;  // the platform process's DLC events

  // Matches by prefix, since rfind() with position 0 looks only at the start of the line.
  // Count("event 17006") therefore counts that event whatever user data follows.
  int Count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(
        report.begin(), report.end(),
        [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
};

class DlcEndToEndTest : public ::testing::Test {
 protected:
  // A skip here returns before `session_` exists, and gtest then leaves the test body out, so the
  // bodies may use `session_` without a check.
  void SetUp() override {
    if (access(sandbox::SandboxSession::PlatformPath().c_str(), X_OK) != 0) {
      GTEST_SKIP() << "velk_sandbox_platform is not built";
    }
    session_ = std::make_unique<sandbox::SandboxSession>(
        std::string("velk_dlc_e2e_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = session_->dir();
    // Keeps the QoS endpoint on the loopback address and the cache inside the session's directory.
    // Both have to be set before Run() starts the processes.
    setenv("VELK_QOS_ENDPOINT_URL", "http://127.0.0.1:1/", 1);
    setenv("VELK_QOS_CACHE_DIR", (dir_ / "qos_cache").c_str(), 1);
    // Gives each test process a block of ten ids, and each test in it the next one. For pid 123456
    // and the third test: 5000 + 23456 * 10 + 2 = 239562. The result stays within 5000 to 1004999.
    game_id_ = 5000 + static_cast<uint64_t>(getpid() % 100000) * 10 +
               (counter_++ % 10);
    // The directory has to exist first, because the ofstream that writes the state file below
    // creates no directories.
    fs::create_directories(dir_ / "user" / "dlc");
    // 501 is installed with a post-uninstall script, 503 with one that is
    // missing, 502 is only in the store.
    ok_folder_ = CopyFixture("dlc_ok");
    missing_folder_ = CopyFixture("dlc_missing");
    std::vector<VelkDlcStateInfo> records = {Installed(501, ok_folder_),
                                             Installed(503, missing_folder_)};
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // process can read it.
    std::ofstream(StateFile()) << WriteDlcInstallFile(records);
    std::ofstream(dir_ / "store.json") << R"({"data":{"dlc_list":[
        {"id":"501","name":"Wings","description":"d","original_price":5,
         "branch_id":7,"version":"1.0.0.0"},
        {"id":"502","name":"Boots","branch_id":8,"version":"1.2.3.4"},
        {"id":"503","name":"Hat","branch_id":9,"version":"1.0.0.0"}]}})";
    // Only a default: Run() reads this member when it is called, so a test can put another source
    // here first.
    list_option_ = "--dlc_store_list=" + (dir_ / "store.json").string();
  }

  // Works on a copy because a removal leaves files in the folder (`uninstalled.marker`); the
  // shared test data stays as it was. fs::copy throws on failure.
  fs::path CopyFixture(const std::string& name) {
    fs::copy(fs::path(VELK_DLC_TESTDATA) / name, dir_ / name,
             fs::copy_options::recursive);
    return dir_ / name;
  }

  // A record with a single user entry, kPlayer's, marked installed. The tests that read the file
  // back count on that size of one.
  VelkDlcStateInfo Installed(uint64_t dlc_id, const fs::path& folder) {
    VelkDlcStateInfo record;
    record.dlc_id = dlc_id;
    record.version = "1.0.0.0";
    record.version_num = 1ull << 48;
    record.install_path = folder.string().c_str();
    DlcInstallInfo entry;
    entry.user_id = kPlayer;
    entry.is_installed = true;
    entry.install_time = "2026-12-01 10:00:00";
    record.install_infos = {entry};
    return record;
  }

  // Lies under the same "user" directory that Run() hands to the game as its user_data_path and to
  // the platform client as --dlc_user_data, so both sides work from one file.
  fs::path StateFile() const {
    return dir_ / "user" / "dlc" / "InstallFile.conf";
  }

  // Plays one whole session: the game runs `steps` while the platform client follows a two-entry
  // script, then both sides' records are sorted into an Outcome. What the processes leave on disk
  // is still there for the test to inspect afterwards.
  Outcome Run(const std::string& steps, bool offline = false) {
    std::string init =
        "cmd: VELK_XG_GAME_INITIALIZE_INFO initialize_info { velk_ip: "
        "\"127.0.0.1\" velk_port: 9 game_id: " +
        std::to_string(game_id_) + " velk_id: " + std::to_string(kPlayer) +
        " user_data_path: \"" + (dir_ / "user").string() + "\"" +
        (offline ? " platform_state: VELK_PLATFORM_STATE_OFFLINE" : "") + " }";
    std::string config =
        "cmd: VELK_XG_GAME_CONFIG_INFO game_config_info { game_id: " +
        std::to_string(game_id_) + " }";
    // The initialize text goes out at time 0; the game config is tied to command 1000 instead of a
    // time, so it doesn't depend on how fast the game starts.
    Json::Value script(Json::arrayValue);
    Json::Value first;
    first["at_ms"] = 0;
    first["send"] = init;
    script.append(first);
    Json::Value second;
    second["on_cmd"] = 1000;
    second["send"] = config;
    script.append(second);
    std::string error;
    std::vector<std::string> game_args = {
        "--report=" + session_->report_path(),
        "--game_id=" + std::to_string(game_id_), "--steps=" + steps};
    std::vector<std::string> client_args = {
        "--dlc_user_data=" + (dir_ / "user").string(), list_option_};
    // EXPECT and not ASSERT, as a fatal assertion can't be used in a function that returns a
    // value. After a failure the Outcome is still filled, which gives the test its report to
    // print. The sum is at most 1501004999 and fits in 32 bits.
    EXPECT_EQ(
        session_->Run(static_cast<uint32_t>(game_id_) + 1500000000u, script,
                      sandbox::SandboxSession::BinDir() + "/velk_dlc_test_game",
                      game_args, &error, client_args),
        0)
        << error;
    Outcome out;
    out.report = session_->ReportLines();
    for (const Json::Value& entry : session_->Journal()) {
      // A "sent" entry carries "cmd" too, so the absence of "event" is what marks a received
      // command. Without that test the sent ones would be counted in both lists.
      if (entry.isMember("cmd") && !entry.isMember("event")) {
        out.received.push_back(entry["cmd"].asInt());
      } else if (entry["event"] == "sent") {
        out.sent.push_back(entry["cmd"].asInt());
      } else if (entry["event"] == "dlc_uninstall_finished") {
        out.platform.push_back(entry);
      }
    }
    return out;
  }

  // Parses the state file as it is on disk now. A failed read fails the test here, even if the
  // caller's loop then finds no record to look at.
  std::vector<VelkDlcStateInfo> SavedState() {
    std::vector<VelkDlcStateInfo> records;
    EXPECT_EQ(ReadDlcInstallFile(ReadAll(StateFile()), game_id_, &records),
              DlcInstallFileRead::kOk);
    return records;
  }

  std::unique_ptr<sandbox::SandboxSession> session_;
  fs::path dir_;
  std::string list_option_;  // where the platform client takes the list
  fs::path ok_folder_;
  fs::path missing_folder_;
  uint64_t game_id_ = 0;
  // Static because gtest builds a new fixture for each test; a plain member would give every test
  // of the process the same game id.
  static inline int counter_ = 0;
};

TEST_F(DlcEndToEndTest, GameListsAndInstallsThroughThePlatform) {
  // The waits count events from the start of the run. 17002 comes once for 502, so the first try
  // of 599 waits for a second and the retry for a third.
  Outcome out =
      Run("listed,check:first,wait:17006,count,installed:501,installed:502,"
          "install:502:mine,install:501:x,wait:17004,installed:502,"
          "install:599:bad,wait:17002:2,install:599:retry,wait:17002:3,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  // One list request; a check once the list is in answers at once. (Checks
  // made before it arrives are merged: the helper's own tests.)
  EXPECT_EQ(std::count(out.received.begin(), out.received.end(), 1015), 1);
  EXPECT_EQ(out.Count("event 17006"), 1) << report;
  EXPECT_TRUE(out.Has("event 17006 ud first base 0")) << report;
  EXPECT_TRUE(out.Has("count 3")) << report;
  EXPECT_TRUE(out.Has("dlc 502 name Boots version 1.2.3.4")) << report;
  EXPECT_TRUE(out.Has("installed 501 1 folder " + ok_folder_.string()));
  // Written before the install; the line after it starts with "installed 502 1", so the two checks
  // can't match the same line.
  EXPECT_TRUE(out.Has("installed 502 0")) << report;
  // The install: start, progress by bytes, the result with the user data.
  EXPECT_TRUE(out.Has("call install 502 1")) << report;
  EXPECT_TRUE(out.Has("call install 501 0")) << report;  // one at a time
  // Two spaces after "ud" because the start result carries no user data; only the finish event
  // below brings "mine" back. "base" is the result in the event's base class, "result" the one of
  // the derived type.
  EXPECT_TRUE(out.Has("event 17002 ud  base -1 dlc 502 result 0")) << report;
  // Whole percents, rounded down: 1024, 2048 and 3072 of 3072 bytes are 33, 66 and 100.
  EXPECT_TRUE(out.Has("event 17003 ud  base 0 dlc 502 progress 33 of 3072"));
  EXPECT_TRUE(out.Has("event 17003 ud  base 0 dlc 502 progress 66 of 3072"));
  EXPECT_TRUE(out.Has("event 17003 ud  base 0 dlc 502 progress 100 of 3072"));
  EXPECT_TRUE(out.Has("event 17004 ud mine base -1 dlc 502 result 0"))
      << report;
  EXPECT_TRUE(out.Has("installed 502 1 folder " +
                      (dir_ / "user" / "dlc_content" / "502").string()))
      << report;
  // A failed start ends the request at once.
  EXPECT_TRUE(out.Has("event 17002 ud  base -1 dlc 599 result 1")) << report;
  // Either of the two calls satisfies this line. That the retry was accepted shows in the third
  // 17002, without which the run would end with "done 0".
  EXPECT_TRUE(out.Has("call install 599 1")) << report;
  // The platform kept the install in the state file.
  bool saved = false;
  // `saved` turns true only if the record of 502 is found and holds exactly this player's entry,
  // so a missing record fails as well.
  for (const VelkDlcStateInfo& record : SavedState()) {
    if (record.dlc_id != 502) continue;
    saved = record.install_infos.size() == 1 &&
            record.install_infos[0].user_id == kPlayer &&
            record.install_infos[0].is_installed;
  }
  EXPECT_TRUE(saved) << ReadAll(StateFile());
}

// A seed document's "dlc" section, as velk_sandbox_run hands it on, gives
// each game its own list.
TEST_F(DlcEndToEndTest, SeededListIsTheListOfItsGame) {
  std::ofstream(dir_ / "seed.json")
      << R"({"zones": [{"game_id": 1, "zones": []}], "dlc": [
          {"game_id": )"
      << game_id_ << R"(, "dlcs": [{"dlc_id": 501, "name": "Wings"},
              {"dlc_id": 502, "name": "Boots", "version": "1.2.3.4"}]},
          {"game_id": )"
      << game_id_ + 1 << R"(, "dlcs": [{"dlc_id": 509}]}]})";
  // Replaces the store list from SetUp(), so the client is given the seed alone. It must come
  // before Run(), which copies the option into the client's arguments.
  list_option_ = "--seed=" + (dir_ / "seed.json").string();
  Outcome out = Run("check:first,wait:17006,count,listed,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  // The installed 503 of the state file stays listed beside the seeded two;
  // the other game's 509 is not.
  EXPECT_TRUE(out.Has("count 3")) << report;
  // The seed names no version for 501; the one expected here is the version the state file holds.
  EXPECT_TRUE(out.Has("dlc 501 name Wings version 1.0.0.0")) << report;
  EXPECT_TRUE(out.Has("dlc 502 name Boots version 1.2.3.4")) << report;
  // The prefix stops at the id, so a line for 509 would be caught whatever its name or version.
  EXPECT_FALSE(out.Has("dlc 509")) << report;
}

// Both removals are asked for back to back, so 503 is refused while 501 is pending. Asked for
// alone, as in the next test, 503 gets as far as its own 17005.
TEST_F(DlcEndToEndTest, RemovalRunsTheProgramAndAnswersTheGame) {
  Outcome out =
      Run("check:x,wait:17006,remove:501:gone,remove:503:x,wait:17005,"
          "installed:501,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("call remove 501 1")) << report;
  EXPECT_TRUE(out.Has("call remove 503 0")) << report;
  EXPECT_EQ(ReadAll(ok_folder_ / "uninstalled.marker"), "removed\n");
  // The platform process heard its own event; the game got 130, then 129.
  ASSERT_EQ(out.platform.size(), 1u);
  EXPECT_EQ(out.platform[0]["dlc_id"].asUInt64(), 501u);
  EXPECT_EQ(out.platform[0]["result"].asInt(), 0);
  // Guards the index below: with fewer than two entries `size() - 2` would wrap around. Only the
  // last two are compared, as other commands may have been sent earlier.
  ASSERT_GE(out.sent.size(), 2u);
  EXPECT_EQ(out.sent[out.sent.size() - 2], 130);
  EXPECT_EQ(out.sent.back(), 129);
  EXPECT_TRUE(out.Has("event 17005 ud gone base -1 dlc 501 result 0"))
      << report;
  EXPECT_TRUE(out.Has("installed 501 0 folder ")) << report;
  // Removal keeps the record and its user entry, but empties the path and clears the installed
  // flag.
  for (const VelkDlcStateInfo& record : SavedState()) {
    if (record.dlc_id != 501) continue;
    EXPECT_EQ(record.install_path.size(), 0u);
    ASSERT_EQ(record.install_infos.size(), 1u);
    EXPECT_FALSE(record.install_infos[0].is_installed);
  }
}

TEST_F(DlcEndToEndTest, MissingProgramFailsTheRemovalAndKeepsTheFile) {
  // Taken before the run and compared as text at the end, so even a rewrite with the same records
  // in another layout would fail the test.
  std::string before = ReadAll(StateFile());
  Outcome out = Run("check:x,wait:17006,remove:503:r,wait:17005,quit");
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("event 17005 ud r base -1 dlc 503 result 1")) << report;
  ASSERT_EQ(out.platform.size(), 1u);
  EXPECT_EQ(out.platform[0]["result"].asInt(), 1);
  EXPECT_EQ(ReadAll(StateFile()), before);
}

// The refused install shows twice: the call answers 0, and command 1014 never reaches the
// platform, so the game's side decides it alone. The removal takes its usual way and ends with
// result 0.
TEST_F(DlcEndToEndTest, OfflineRefusesInstallsButNotRemovals) {
  Outcome out =
      Run("check:x,wait:17006,install:502:i,remove:501:r,wait:17005,quit",
          /*offline=*/true);
  std::string report = testing::PrintToString(out.report);
  ASSERT_TRUE(out.Has("done 1")) << report;
  EXPECT_TRUE(out.Has("call install 502 0")) << report;
  EXPECT_TRUE(out.Has("call remove 501 1")) << report;
  EXPECT_EQ(std::count(out.received.begin(), out.received.end(), 1014), 0);
  EXPECT_TRUE(out.Has("event 17005 ud r base -1 dlc 501 result 0")) << report;
}

}  // namespace
}  // namespace velk
