// Removal in the platform role, in process: the task runs on the task pool
// and answers through the pipe hook.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/dlc/dlc_test_support.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk {
namespace {

using testing_dlc::ReadAll;

namespace fs = std::filesystem;
using velk_game_protocol::VelkGameMessage;

constexpr uint64_t kGame = 2200;
constexpr uint64_t kPlayer = 31;

// Gathers both outcomes of a removal. Pipe messages arrive on the task-pool thread, so mutex_
// guards sent_ and cv_ wakes the waiting test. Events land in results_, which the tests check only
// after PeekEvents.
class DlcRemovalTest : public ::testing::Test, public IVelkEvent {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velk_dlc_removal_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "user");
    // Stands in for the pipe: the first function always says true, and the second records the
    // message instead of sending it.
    helper_.SetPipeHook({[](uint32_t) { return true; },
                         [this](uint32_t, const VelkGameMessage& message) {
                           std::lock_guard<std::mutex> lock(mutex_);
                           sent_.push_back(message);
                           cv_.notify_all();
                           return true;
                         }});
    // Makes kPlayer the signed-in player of kGame, so the is_installed flags in the pushed DLC
    // list speak about kPlayer.
    AppstoreInfo::GameAuthorityInfo credential;
    credential.game_id = kGame;
    credential.velk_id = kPlayer;
    credential.game_credential.game_id = kGame;
    credential.game_credential.velk_id = kPlayer;
    AppstoreInfo::Instance().AddGameAuthorityInfo(credential);
    CallbackMgr::Instance().AddCallback(kVelkEventDlcUninstallFinished, this);
  }
  void TearDown() override {
    // The manager was given a plain pointer to this fixture, so it must be taken out before the
    // fixture is destroyed.
    CallbackMgr::Instance().RemoveCallback(kVelkEventDlcUninstallFinished,
                                           this);
    fs::remove_all(dir_);
  }

  void OnVelkEvent(int32_t, EventBase* event) override {
    // The cast holds because the fixture is registered for this one event only.
    auto* finished = static_cast<velk_event::DlcUninstallFinished*>(event);
    results_.push_back(finished->result);
    EXPECT_EQ(finished->game_id.id, kGame);
    EXPECT_EQ(finished->velk_id.id, kPlayer);
  }

  void InitPlatform() {
    DlcHelperInitParam param;
    param.is_platform = 1;
    param.game_id = kGame;
    std::string path = (dir_ / "user" / "x").string();
    std::copy(path.begin(), path.end(), param.path);
    // The result is not checked: without a state file Init returns false, but it still records the
    // user data folder that the removal needs.
    helper_.Init(param);
  }

  // A DLC of kGame installed for kPlayer (and player 5) in a copy of a
  // fixture folder, saved to the state file.
  fs::path InstallFixture(uint64_t dlc_id, const std::string& fixture) {
    fs::path folder = dir_ / fixture;
    // The uninstall program may write into its folder, so it runs in a copy and the test data
    // stays unchanged.
    fs::copy(fs::path(VELK_DLC_TESTDATA) / fixture, folder,
             fs::copy_options::recursive);
    VelkDlcStateInfo record;
    record.dlc_id = dlc_id;
    record.game_id = kGame;
    record.version = "1.0.0.0";
    record.version_num = 1ull << 48;
    record.install_path = folder.string().c_str();
    DlcInstallInfo mine, other;
    mine.user_id = kPlayer;
    mine.is_installed = true;
    other.user_id = 5;
    other.is_installed = true;
    // The order matters: kPlayer is at index 1, which FailedProgramAnswersFailureAndKeepsTheFile
    // relies on.
    record.install_infos = {other, mine};
    helper_.UpdateDlcInfo(record, true);
    EXPECT_TRUE(helper_.SaveDlcInstallFile(kGame));
    return folder;
  }

  // The answer 129, after the messages sent before it.
  bool WaitForAnswer(VelkGameMessage* answer) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting as well, so an answer that came early is not missed.
    // Looking at the last message is enough because FinishRemoval sends the answer after the list.
    // The time limit turns a lost answer into a test failure instead of a hang.
    bool arrived = cv_.wait_for(lock, std::chrono::seconds(20), [this] {
      return !sent_.empty() &&
             sent_.back().cmd() ==
                 velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT;
    });
    if (arrived) *answer = sent_.back();
    return arrived;
  }

  fs::path StateFile() const {
    return dir_ / "user" / "dlc" / "InstallFile.conf";
  }

  fs::path dir_;
  VelkDlcHelper helper_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<VelkGameMessage> sent_;
  std::vector<VelkResult> results_;
};

TEST_F(DlcRemovalTest, RemovalRunsTheProgramSavesAndAnswers) {
  InitPlatform();
  fs::path folder = InstallFixture(7, "dlc_ok");
  ASSERT_TRUE(helper_.RemoveDlc(7, kPlayer));
  // Claimed at once: a second call cannot post another removal.
  EXPECT_FALSE(helper_.RemoveDlc(7, kPlayer));
  VelkGameMessage answer;
  ASSERT_TRUE(WaitForAnswer(&answer));
  EXPECT_EQ(answer.uninstall_dlc_result().game_id(), kGame);
  EXPECT_EQ(answer.uninstall_dlc_result().dlc_id(), 7u);
  EXPECT_EQ(answer.uninstall_dlc_result().result(), 0u);
  // The marker is left by the fixture's program, which proves that it really ran and in the copied
  // folder.
  EXPECT_EQ(ReadAll(folder / "uninstalled.marker"), "removed\n");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Just the list and the answer: the refused second call sent nothing.
    ASSERT_EQ(sent_.size(), 2u);
    ASSERT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_XG_DLC_INFO_LIST);
    EXPECT_EQ(sent_[0].dlc_info_list().dlc_info(0).is_installed(), 0u);
  }
  std::string saved = ReadAll(StateFile());
  // Holds for player 5 as well, although only kPlayer asked for the removal.
  EXPECT_EQ(saved.find("\"is_installed\":true"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"install_path\":\"\""), std::string::npos) << saved;
  CallbackMgr::Instance().PeekEvents();
  EXPECT_EQ(results_, std::vector<VelkResult>{kSuccess});
  // The DLC is no longer installed for the player: nothing to remove.
  EXPECT_FALSE(helper_.RemoveDlc(7, kPlayer));
}

// For each of these fixtures the program run fails, by a false or an exception, and both must lead
// to the same answer.
TEST_F(DlcRemovalTest, FailedProgramAnswersFailureAndKeepsTheFile) {
  struct Case {
    const char* fixture;
  } kCases[] = {{"dlc_missing"}, {"dlc_dotdot"}, {"dlc_absolute"}};
  uint64_t dlc_id = 10;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fixture);
    InitPlatform();
    // A new id each round, 11 to 13, since the records of earlier rounds stay in the helper's
    // list.
    InstallFixture(++dlc_id, c.fixture);
    std::string before = ReadAll(StateFile());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Otherwise the answer of the previous round would still be last, and WaitForAnswer would
      // return at once with it.
      sent_.clear();
    }
    ASSERT_TRUE(helper_.RemoveDlc(dlc_id, kPlayer));
    VelkGameMessage answer;
    ASSERT_TRUE(WaitForAnswer(&answer));
    EXPECT_EQ(answer.uninstall_dlc_result().result(), 1u);
    // A failed run skips the save, so the file is the same byte for byte.
    EXPECT_EQ(ReadAll(StateFile()), before);
    // In memory the DLC already shows as removed.
    VelkDlcStateInfo held;
    ASSERT_TRUE(helper_.GetDlcInfoById(dlc_id, &held));
    EXPECT_FALSE(held.install_infos[1].is_installed);
  }
  // One event of an id per pass.
  for (int i = 0; i < 3; ++i) CallbackMgr::Instance().PeekEvents();
  EXPECT_EQ(results_, std::vector<VelkResult>(3, kFailure));
}

// Without InitPlatform the game has no user data folder. RemoveDlc does not check for that, so the
// request is accepted and the task fails it; the answer and the event must come all the same.
TEST_F(DlcRemovalTest, RemovalWithoutUserDataFolderStillAnswers) {
  VelkDlcStateInfo record;
  record.dlc_id = 7;
  record.game_id = kGame;
  DlcInstallInfo mine;
  mine.user_id = kPlayer;
  mine.is_installed = true;
  record.install_infos = {mine};
  helper_.UpdateDlcInfo(record, true);
  ASSERT_TRUE(helper_.RemoveDlc(7, kPlayer));
  VelkGameMessage answer;
  ASSERT_TRUE(WaitForAnswer(&answer));
  EXPECT_EQ(answer.uninstall_dlc_result().result(), 1u);
  CallbackMgr::Instance().PeekEvents();
  EXPECT_EQ(results_, std::vector<VelkResult>{kFailure});
}

TEST_F(DlcRemovalTest, RemovalIsRefusedWithoutAnInstalledEntry) {
  InitPlatform();
  VelkDlcStateInfo record;
  record.dlc_id = 7;
  record.game_id = kGame;
  DlcInstallInfo other;
  other.user_id = 5;
  other.is_installed = true;
  DlcInstallInfo mine;
  // The installed flag is left at its default, which makes this the entry of a player who does not
  // have the DLC installed.
  mine.user_id = kPlayer;
  record.install_infos = {other};
  helper_.UpdateDlcInfo(record, true);
  EXPECT_FALSE(helper_.RemoveDlc(8, kPlayer));  // unknown DLC
  EXPECT_FALSE(helper_.RemoveDlc(7, kPlayer));  // no entry of the player
  record.install_infos.push_back(mine);
  helper_.UpdateDlcInfo(record, true);
  EXPECT_FALSE(helper_.RemoveDlc(7, kPlayer));  // not installed
  // A game's helper never removes.
  VelkDlcHelper game;
  game.SetPipeHook({[](uint32_t) { return true; },
                    [](uint32_t, const VelkGameMessage&) { return true; }});
  // is_platform is left unset, which puts this helper in the game role.
  DlcHelperInitParam param;
  param.game_id = kGame;
  game.Init(param);
  // With an installed entry for kPlayer the other checks would pass, so only the role can cause
  // the refusal.
  record.install_infos = {mine};
  record.install_infos[0].is_installed = true;
  game.UpdateDlcInfo(record, true);
  EXPECT_FALSE(game.RemoveDlc(7, kPlayer));
  std::lock_guard<std::mutex> lock(mutex_);
  // No wait is needed: a refused call posts no task, so no message can arrive later.
  EXPECT_TRUE(sent_.empty());
}

}  // namespace
}  // namespace velk
