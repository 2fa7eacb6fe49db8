/*
 * Exercises the DLC helper through its public calls, with a fixture that plays both the pipe and
 * the event listener. A test asks the helper for something, pushes hand-built platform messages
 * into it, and then checks the recorded messages, the list and the events. Events wait in the
 * process-wide callback manager until Deliver pumps it, so a check of events comes after that
 * call. Tests of requests call InitGame first, since the helper must know its game and player.
 * Time-outs are tested by moving a held clock, not by waiting. A last test pins the virtual table
 * slots.
 */
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dlc/dlc_test_support.h"

namespace velk {
namespace {

using testing_dlc::Entry;

using velk_game_protocol::VelkGameMessage;

// Its pipe id is 2100 + 1500000000 = 1500002100.
constexpr uint64_t kGame = 2100;
// The id has bits above the low 32, so a cut to 32 bits anywhere on the way would turn it into 7
// and fail the comparisons.
constexpr uint64_t kPlayer = 0x0100000000000007ull;

VelkDlcStateInfo Record(uint64_t dlc_id) {
  VelkDlcStateInfo record;
  record.dlc_id = dlc_id;
  record.game_id = kGame;
  record.version = "1.0.0.1";
  record.version_num = 0x0001000000000001ull;
  record.product_id = 3;
  record.name = "Wings";
  record.description = "A pair";
  record.install_path = "/dlc/wings";
  record.sub_path = "dlc/wings";
  record.original_price = 9.5;
  record.discount_price = 4.5;
  // One installed and one uninstalled player, neither of them kPlayer. Tests that need an entry
  // for the current player set their own.
  record.install_infos = {Entry(11, true, "t11"), Entry(12, false, "t12")};
  return record;
}

// Collects the messages the helper sends and the events it fires.
class DlcHelperTest : public ::testing::Test, public IVelkEvent {
 protected:
  // Installs the recording hook and listens to all DLC events. The loop relies on the event ids
  // being consecutive from the first constant to the last.
  void SetUp() override {
    helper_.SetPipeHook(
        {[this](uint32_t pipe_id) { return pipe_id == pipe_available_; },
         [this](uint32_t pipe_id, const VelkGameMessage& message) {
           // The message is recorded before the outcome is returned, so `sent_` also holds sends
           // that were told to fail.
           sent_pipes_.push_back(pipe_id);
           sent_.push_back(message);
           return send_ok_;
         }});
    for (int id = kVelkEventDlcInstallStart;
         id <= kVelkEventDlcCheckAllDlcsStateReadyResult; ++id) {
      CallbackMgr::Instance().AddCallback(id, this);
    }
  }
  // Drains the queue while the callbacks are still registered. The callback manager is shared by
  // all tests, so leftovers would otherwise reach the next one.
  void TearDown() override {
    Deliver();
    for (int id = kVelkEventDlcInstallStart;
         id <= kVelkEventDlcCheckAllDlcsStateReadyResult; ++id) {
      CallbackMgr::Instance().RemoveCallback(id, this);
    }
    // The platform state is global too, and one test sets it to 2; without this step later install
    // requests would be refused.
    VelkSDKGlobal::Instance().SetPlatformSystemState(1);
  }

  // Copies what the tests need out of the event. The derived events have a `result` of their own
  // that hides the one in the base, and the two can differ, so both are kept.
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    Seen seen{event_id, event->user_data.c_str(), event->result, kSuccess, 0};
    switch (event_id) {
      case kVelkEventDlcInstallStartResult: {
        auto* e = static_cast<velk_event::DlcInstallStartResult*>(event);
        seen.own_result = e->result;
        seen.dlc_id = e->dlc_id.id;
        break;
      }
      case kVelkEventDlcInstallProgress: {
        auto* e = static_cast<velk_event::DlcInstallProgress*>(event);
        // A progress event has no result of its own, so its percentage is stored in this field and
        // cast back by the test.
        seen.own_result = static_cast<VelkResult>(e->progress.progress);
        seen.dlc_id = e->dlc_id.id;
        break;
      }
      case kVelkEventDlcInstallFinished: {
        auto* e = static_cast<velk_event::DlcInstallFinished*>(event);
        seen.own_result = e->result;
        seen.dlc_id = e->dlc_id.id;
        break;
      }
      case kVelkEventDlcUninstallFinished: {
        auto* e = static_cast<velk_event::DlcUninstallFinished*>(event);
        seen.own_result = e->result;
        seen.dlc_id = e->dlc_id.id;
        break;
      }
      // Other events, such as the ready event, keep the preset kSuccess and DLC id 0, so only
      // their base result and user data mean anything.
      default:
        break;
    }
    events_.push_back(seen);
  }

  // Returns the ids of all events seen since the test began, not just the new ones. A second call
  // after one more event therefore gives two ids. Eight passes cover up to eight queued events of
  // the same id.
  std::vector<int> Deliver() {
    // Each pass hands one queued event per id.
    for (int i = 0; i < 8; ++i) CallbackMgr::Instance().PeekEvents();
    std::vector<int> ids;
    for (const Seen& seen : events_) ids.push_back(seen.id);
    return ids;
  }

  // Sets the helper up in the game role for kPlayer.
  void InitGame() {
    // `is_platform` keeps its default, which selects the game role. Init sends the list request at
    // once, so `sent_` holds one message afterwards; tests that count their own messages clear it
    // first.
    DlcHelperInitParam param;
    param.velk_id = kPlayer;
    param.game_id = kGame;
    std::u16string path = u"/home/p/data/game.dat";
    std::copy(path.begin(), path.end(), param.path);
    EXPECT_TRUE(helper_.Init(param));
  }

  // The handler runs within this call, so the list can be checked right away, while events still
  // need Deliver.
  void Push(const VelkGameMessage& message) {
    helper_.ReceivePackageFromPlatform(&message);
  }

  // Builds a list with a single entry. Its version, name, path and product id differ from those in
  // Record, so a test can tell which side a merged value came from.
  VelkGameMessage InfoList(uint64_t game_id, uint64_t dlc_id,
                           uint32_t installed) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_DLC_INFO_LIST);
    auto* list = message.mutable_dlc_info_list();
    list->set_game_id(game_id);
    auto* info = list->add_dlc_info();
    info->set_dlc_id(dlc_id);
    info->set_version("2.0.0.0");
    info->set_version_num(2ull << 48);
    info->set_is_installed(installed);
    info->set_install_path("/games/g/dlc/" + std::to_string(dlc_id));
    info->set_name("Pack");
    info->set_product_id(5);
    return message;
  }

  // OnVelkEvent fills this by position, so the order of the members must match the braces there.
  struct Seen {
    int id;
    std::string user_data;
    VelkResult base_result;
    VelkResult own_result;
    uint64_t dlc_id;
  };

  // An instance of its own instead of the shared one, so each test starts with an empty list and
  // no request running.
  VelkDlcHelper helper_;
  // Any other value makes the game's pipe count as unavailable.
  uint32_t pipe_available_ = DlcGamePipeId(kGame);
  bool send_ok_ = true;
  std::vector<uint32_t> sent_pipes_;
  std::vector<VelkGameMessage> sent_;
  std::vector<Seen> events_;
};

TEST_F(DlcHelperTest, MergeKeepsWhatTheGivenRecordDoesNotKnow) {
  // `change` edits a full copy of Record(1), which is then merged into a held Record(1); `expect`
  // checks the result. The lambdas capture nothing and so convert to plain function pointers.
  struct Case {
    const char* name;
    void (*change)(VelkDlcStateInfo* given);
    void (*expect)(const VelkDlcStateInfo& held);
  } kCases[] = {
      {"nothing known changes nothing but the players",
       [](VelkDlcStateInfo* g) {
         *g = VelkDlcStateInfo();
         g->dlc_id = 1;
         // A different game id must not reach the held record.
         g->game_id = 999;
         // Has to be set by hand, because 0 would count as a known product id, as the next case
         // shows.
         g->product_id = VelkDlcStateInfo::kUnknownProductId;
       },
       [](const VelkDlcStateInfo& h) {
         EXPECT_EQ(h.product_id, 3u);
         EXPECT_EQ(h.game_id, kGame);
         EXPECT_STREQ(h.version.c_str(), "1.0.0.1");
         EXPECT_EQ(h.version_num, 0x0001000000000001ull);
         EXPECT_STREQ(h.name.c_str(), "Wings");
         EXPECT_STREQ(h.description.c_str(), "A pair");
         EXPECT_STREQ(h.install_path.c_str(), "/dlc/wings");
         EXPECT_STREQ(h.sub_path.c_str(), "dlc/wings");
         EXPECT_EQ(h.original_price, 9.5);
         EXPECT_EQ(h.discount_price, 4.5);
         EXPECT_EQ(h.install_infos.size(), 2u);
       }},
      {"known values replace the held ones",
       [](VelkDlcStateInfo* g) {
         g->product_id = 0;
         g->name = "Big wings";
         g->original_price = 12;
         // An empty player list removes nobody; it only has nothing to add.
         g->install_infos.clear();
       },
       [](const VelkDlcStateInfo& h) {
         EXPECT_EQ(h.product_id, 0u);
         EXPECT_STREQ(h.name.c_str(), "Big wings");
         EXPECT_EQ(h.original_price, 12);
       }},
      {"a new player is appended, a known one replaced in place",
       [](VelkDlcStateInfo* g) {
         // The order is reversed on purpose: 11 must keep its first place although it is given
         // last, and 13 goes to the end.
         g->install_infos = {Entry(13, true, "t13"), Entry(11, false, "new")};
       },
       [](const VelkDlcStateInfo& h) {
         ASSERT_EQ(h.install_infos.size(), 3u);
         EXPECT_EQ(h.install_infos[0].user_id, 11u);
         EXPECT_FALSE(h.install_infos[0].is_installed);
         EXPECT_STREQ(h.install_infos[0].install_time.c_str(), "new");
         EXPECT_EQ(h.install_infos[1].user_id, 12u);
         EXPECT_EQ(h.install_infos[2].user_id, 13u);
         EXPECT_TRUE(h.install_infos[2].is_installed);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    VelkDlcHelper helper;
    // The first call appends to an empty list, although it asks for a merge; the second one below
    // does the merging.
    helper.UpdateDlcInfo(Record(1), false);
    VelkDlcStateInfo given = Record(1);
    c.change(&given);
    helper.UpdateDlcInfo(given, false);
    VelkDlcStateInfo held;
    ASSERT_TRUE(helper.GetDlcInfoById(1, &held));
    c.expect(held);
    EXPECT_EQ(helper.GetDlcCount(VelkID(0)), 1u);
  }
}

TEST_F(DlcHelperTest, UpdateAllAppendsAnUnknownDlcAndReplacesAKnownOne) {
  VelkDlcStateInfo first = Record(1);
  helper_.UpdateDlcInfo(first, true);
  VelkDlcStateInfo replaced;
  // Only the id is filled in, so what is left after a full replacement must come from this record
  // alone.
  replaced.dlc_id = 1;
  replaced.product_id = VelkDlcStateInfo::kUnknownProductId;
  helper_.UpdateDlcInfo(replaced, true);
  helper_.UpdateDlcInfo(Record(2), true);
  ASSERT_EQ(helper_.GetDlcCount(VelkID(0)), 2u);
  VelkDlcStateInfo held;
  ASSERT_TRUE(helper_.GetDlcInfoById(1, &held));
  EXPECT_EQ(held.product_id, VelkDlcStateInfo::kUnknownProductId);
  EXPECT_TRUE(held.install_infos.empty());
  // Id 0 is refused before the search, and 3 is simply not in the list.
  EXPECT_FALSE(helper_.GetDlcInfoById(0, &held));
  EXPECT_FALSE(helper_.GetDlcInfoById(3, &held));
}

TEST_F(DlcHelperTest, XkqInfoTakesThePlayersEntryOrTheFirstInstalledOne) {
  VelkDlcStateInfo record = Record(1);
  // The first entry is not installed, so the query for anyone has to skip it and take "b", not
  // "a".
  record.install_infos = {Entry(11, false, "a"), Entry(12, true, "b"),
                          Entry(13, true, "c")};
  helper_.UpdateDlcInfo(record, true);
  struct Case {
    uint64_t velk_id;
    bool installed;
    const char* time;
  } kCases[] = {
      {0, true, "b"},    // anyone: the first installed entry
      {11, false, "a"},  // the player's own entry
      {13, true, "c"},
      {99, true, "kept"},  // no entry: the caller's values stay
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.velk_id);
    XkqDlcInfo info;
    // Set to values the record does not hold for player 99, so that untouched fields can be told
    // from fields written as false or empty.
    info.is_installed = 1;
    info.install_time = "kept";
    ASSERT_TRUE(helper_.GetXkqDlcInfo(VelkID(c.velk_id), 0, &info));
    EXPECT_EQ(info.is_installed != 0, c.installed);
    EXPECT_STREQ(info.install_time.c_str(), c.time);
    EXPECT_EQ(info.dlc_id.id, 1u);
    EXPECT_EQ(info.product_id, 3u);
    EXPECT_STREQ(info.install_path.c_str(), "/dlc/wings");
    EXPECT_STREQ(info.sub_path.c_str(), "dlc/wings");
  }
  XkqDlcInfo info;
  // The list has one record, so index 1 is the first one out of range.
  EXPECT_FALSE(helper_.GetXkqDlcInfo(VelkID(0), 1, &info));
  EXPECT_FALSE(helper_.GetXkqDlcInfo(VelkID(0), 0, nullptr));
}

TEST_F(DlcHelperTest, GameQueriesReadTheCurrentPlayersEntry) {
  InitGame();
  VelkDlcStateInfo record = Record(1);
  record.install_infos = {Entry(kPlayer, false, "")};
  helper_.UpdateDlcInfo(record, true);
  VelkDlcStateInfo other = Record(2);  // no entry of kPlayer
  helper_.UpdateDlcInfo(other, true);

  // The preset text shows whether the folder was written at all.
  VelkString folder = "untouched";
  EXPECT_FALSE(helper_.IsDlcInstalled(2, &folder));
  EXPECT_STREQ(folder.c_str(), "untouched");
  // Not installed, but the entry is there: the folder is still given.
  EXPECT_FALSE(helper_.IsDlcInstalled(1, &folder));
  EXPECT_STREQ(folder.c_str(), "/dlc/wings");
  // A merge this time: the player's entry is found by id and its flag flips in place, while the
  // path stays.
  record.install_infos = {Entry(kPlayer, true, "")};
  helper_.UpdateDlcInfo(record, false);
  EXPECT_TRUE(helper_.IsDlcInstalled(1));

  ASSERT_EQ(helper_.GetDlcCount(), 2u);
  VelkDlcInfo info;
  // Records keep the order in which they were appended, so index 1 is DLC 2.
  ASSERT_TRUE(helper_.GetDlcInfo(1, &info));
  EXPECT_EQ(info.dlc_id.id, 2u);
  EXPECT_EQ(info.game_id.id, kGame);
  EXPECT_STREQ(info.name.c_str(), "Wings");
  EXPECT_EQ(info.discount_price, 4.5);
  // The size is 2, so index 2 fails, and the changed name proves that a failed query writes
  // nothing.
  info.name = "unchanged";
  EXPECT_FALSE(helper_.GetDlcInfo(2, &info));
  EXPECT_STREQ(info.name.c_str(), "unchanged");
  EXPECT_FALSE(helper_.GetDlcInfo(0, nullptr));
}

TEST_F(DlcHelperTest, GameInitAsksForTheListOnce) {
  InitGame();
  // Init alone causes exactly one message, and the checks below pin its pipe, command and ids.
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_pipes_[0], DlcGamePipeId(kGame));
  EXPECT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_GX_GET_DLCLIST);
  EXPECT_EQ(sent_[0].get_dlc_list().game_id(), kGame);
  EXPECT_EQ(sent_[0].get_dlc_list().user_id(), kPlayer);
  // An unavailable pipe reaches the mediator as false.
  VelkDlcHelper other;
  // The send function would succeed, so the false from Init can come only from the availability
  // check.
  other.SetPipeHook({[](uint32_t) { return false; },
                     [](uint32_t, const VelkGameMessage&) { return true; }});
  DlcHelperInitParam param;
  param.game_id = kGame;
  EXPECT_FALSE(other.Init(param));
}

TEST_F(DlcHelperTest, ListOfAnotherGameIsIgnored) {
  InitGame();
  // A waiting check makes the test stricter: a list wrongly accepted would show up as a ready
  // event as well as a record.
  helper_.AsyncCheckAllDlcsStateReady("ud");
  Push(InfoList(kGame + 1, 7, 1));
  EXPECT_EQ(helper_.GetDlcCount(), 0u);
  EXPECT_TRUE(Deliver().empty());
}

TEST_F(DlcHelperTest, ReadyEventComesOnceWithTheLatestUserData) {
  InitGame();
  EXPECT_EQ(helper_.AsyncCheckAllDlcsStateReady("first"), kSuccess);
  // Replaces the user data of the first call instead of queueing a second event.
  EXPECT_EQ(helper_.AsyncCheckAllDlcsStateReady("second"), kSuccess);
  EXPECT_TRUE(Deliver().empty());
  // The first list answers the waiting check and clears it, so the second only adds DLC 8.
  Push(InfoList(kGame, 7, 1));
  Push(InfoList(kGame, 8, 0));  // a later list asked for nothing
  ASSERT_EQ(Deliver(),
            std::vector<int>{kVelkEventDlcCheckAllDlcsStateReadyResult});
  EXPECT_EQ(events_[0].user_data, "second");
  EXPECT_EQ(events_[0].base_result, kSuccess);
  // Once the list is there each request is answered at once.
  helper_.AsyncCheckAllDlcsStateReady("third");
  Deliver();
  // Two in total: the event from before and the one for "third".
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].user_data, "third");
  EXPECT_TRUE(helper_.IsDlcInstalled(7));
  EXPECT_FALSE(helper_.IsDlcInstalled(8));
}

TEST_F(DlcHelperTest, ListClearsThePlayersFlagAndKeepsOtherPlayers) {
  InitGame();
  VelkDlcStateInfo record = Record(7);
  // Player 11 stands first, so a handler that edits the first entry instead of the one for kPlayer
  // would fail here.
  record.install_infos = {Entry(11, true, "x"), Entry(kPlayer, true, "y")};
  helper_.UpdateDlcInfo(record, true);
  Push(InfoList(kGame, 7, 0));
  EXPECT_FALSE(helper_.IsDlcInstalled(7));
  VelkDlcStateInfo held;
  ASSERT_TRUE(helper_.GetDlcInfoById(7, &held));
  ASSERT_EQ(held.install_infos.size(), 2u);
  EXPECT_TRUE(held.install_infos[0].is_installed);
  // Only the flag of the current player is cleared; the install time "y" survives because the list
  // does not erase it.
  EXPECT_STREQ(held.install_infos[1].install_time.c_str(), "y");
  EXPECT_STREQ(held.version.c_str(), "2.0.0.0");
  EXPECT_EQ(held.product_id, 5u);
}

// Fills only the payload that belongs to `cmd`; calling a `mutable_` accessor is what makes it
// present. A result of 0 means success, and the tests use other values as failures.
VelkGameMessage Answer(velk_game_protocol::VelkCommands cmd, uint64_t game_id,
                       uint64_t dlc_id, uint32_t result) {
  VelkGameMessage message;
  message.set_cmd(cmd);
  switch (cmd) {
    case velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT:
      message.mutable_start_install_dlc_result()->set_game_id(game_id);
      message.mutable_start_install_dlc_result()->set_dlc_id(dlc_id);
      message.mutable_start_install_dlc_result()->set_result(result);
      break;
    case velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT:
      message.mutable_install_dlc_result()->set_game_id(game_id);
      message.mutable_install_dlc_result()->set_dlc_id(dlc_id);
      message.mutable_install_dlc_result()->set_result(result);
      break;
    case velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT:
      message.mutable_uninstall_dlc_result()->set_game_id(game_id);
      message.mutable_uninstall_dlc_result()->set_dlc_id(dlc_id);
      message.mutable_uninstall_dlc_result()->set_result(result);
      break;
    default:
      break;
  }
  return message;
}

TEST_F(DlcHelperTest, ProgressIsThePercentOfTheBytes) {
  InitGame();
  // The percentage is rounded down: 1 of 3 bytes gives 33. A total of 0 gives 0 instead of a
  // division by zero.
  struct Case {
    uint64_t finished;
    uint64_t total;
    uint32_t percent;
  } kCases[] = {
      {512, 1024, 50}, {1, 3, 33}, {5, 0, 0}, {1024, 1024, 100}, {0, 7, 0},
  };
  for (const Case& c : kCases) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS);
    auto* report = message.mutable_install_dlc_progress();
    report->set_game_id(kGame);
    report->set_dlc_id(9);
    report->set_finished_bytes(c.finished);
    report->set_total_bytes(c.total);
    // No install was requested here, and the event still comes: progress is reported without a
    // request of this helper.
    Push(message);
    Deliver();
  }
  // One event per case, in the order of the table, which the loop below relies on to pair them by
  // index.
  ASSERT_EQ(events_.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<uint32_t>(events_[i].own_result), kCases[i].percent);
    EXPECT_EQ(events_[i].base_result, kSuccess);
    EXPECT_EQ(events_[i].dlc_id, 9u);
  }
}

TEST_F(DlcHelperTest, InstallRequestRunsUntilItsResult) {
  InitGame();
  // Drops the list request from InitGame, so the count below covers only the install.
  sent_.clear();
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "first"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_GX_INSTALL_DLC);
  EXPECT_EQ(sent_[0].install_dlc().game_id(), kGame);
  EXPECT_EQ(sent_[0].install_dlc().dlc_id(), 7u);
  // One request of either kind at a time.
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "second"));
  // Installs and removals block each other, not only their own kind.
  EXPECT_FALSE(helper_.AsyncRemoveDlc(8, "second"));
  EXPECT_EQ(sent_.size(), 1u);
  // Another game's result changes nothing.
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame + 1, 7, 0));
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "second"));
  // A successful start only reports that the install began; the request ends with the install
  // result after it.
  Push(Answer(velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT, kGame, 7,
              0));
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  EXPECT_EQ(Deliver(), (std::vector<int>{kVelkEventDlcInstallStartResult,
                                         kVelkEventDlcInstallFinished}));
  EXPECT_EQ(events_[0].own_result, kSuccess);
  // The base result of a start event stays at -1 even on success, so a listener has to read the
  // event's own result.
  EXPECT_EQ(events_[0].base_result, static_cast<VelkResult>(-1));
  // The user data is held back for the finished event.
  EXPECT_EQ(events_[0].user_data, "");
  EXPECT_EQ(events_[1].own_result, kSuccess);
  EXPECT_EQ(events_[1].user_data, "first");
  // The same DLC again gets its own user data back.
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "again"));
  // A nonzero code such as 4 reaches the game as plain kFailure, not as the code itself.
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 4));
  Deliver();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[2].user_data, "again");
  EXPECT_EQ(events_[2].own_result, kFailure);
}

TEST_F(DlcHelperTest, FailedStartAllowsANewRequest) {
  InitGame();
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "u"));
  // With a failed start no install result will follow, so this answer ends the request by itself.
  Push(Answer(velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT, kGame, 7,
              3));
  Deliver();
  // The start event is the only one; no finished event is added.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].own_result, kFailure);
  EXPECT_TRUE(helper_.AsyncInstallDlc(8, "v"));
}

TEST_F(DlcHelperTest, InstallIsRefusedOfflineAndForwardedOnlyWhenNeeded) {
  InitGame();
  sent_.clear();
  VelkDlcStateInfo record;
  record.dlc_id = 7;
  record.game_id = kGame;
  // The entry for kPlayer is what makes DLC 7 count as installed for the request below.
  record.install_infos = {Entry(kPlayer, true, "")};
  helper_.UpdateDlcInfo(record, true);
  // Installed already: true, nothing sent, no event.
  EXPECT_TRUE(helper_.AsyncInstallDlc(7, "u"));
  EXPECT_TRUE(sent_.empty());
  // State 2 stands for offline. TearDown sets it back.
  VelkSDKGlobal::Instance().SetPlatformSystemState(2);
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "u"));
  EXPECT_TRUE(sent_.empty());
  // A removal still goes out offline.
  EXPECT_TRUE(helper_.AsyncRemoveDlc(7, "r"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].cmd(), velk_game_protocol::VELK_GX_UNINSTALL_DLC);
  // Neither the skipped nor the refused install queued an event, and the removal is still waiting
  // for its answer.
  EXPECT_TRUE(Deliver().empty());
}

TEST_F(DlcHelperTest, FailedSendLeavesNoRequestOutstanding) {
  InitGame();
  send_ok_ = false;
  // Each false here must come from the send itself. Had the first failure left its request marked
  // as running, the last call in this test would be refused too.
  EXPECT_FALSE(helper_.AsyncInstallDlc(7, "u"));
  EXPECT_FALSE(helper_.AsyncRemoveDlc(7, "u"));
  send_ok_ = true;
  // No pipe of this game has id 0, so the availability check fails before anything is sent.
  pipe_available_ = 0;
  EXPECT_FALSE(helper_.AsyncInstallDlc(7, "u"));
  pipe_available_ = DlcGamePipeId(kGame);
  EXPECT_TRUE(helper_.AsyncInstallDlc(7, "u"));
}

TEST_F(DlcHelperTest, UninstallResultCarriesTheRequestsUserData) {
  VelkDlcHelper not_game;
  // Init was not called, so this helper has no game role and refuses the request.
  EXPECT_FALSE(not_game.AsyncRemoveDlc(7, "u"));  // only for a game
  InitGame();
  ASSERT_TRUE(helper_.AsyncRemoveDlc(7, "mine"));
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "u"));
  // Never requested: no event, and the request stays outstanding.
  Push(Answer(velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT, kGame, 9, 1));
  Deliver();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "u"));
  // DLC 7 is the one asked for, so this answer fires the event and frees the helper for the next
  // request.
  Push(Answer(velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT, kGame, 7, 0));
  Deliver();
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].user_data, "mine");
  EXPECT_EQ(events_[0].own_result, kSuccess);
  EXPECT_TRUE(helper_.AsyncInstallDlc(8, "u"));
}

// An envelope whose payload is missing is no answer: it fires nothing and
// ends no request.
TEST_F(DlcHelperTest, EnvelopesWithoutTheirPayloadAreRefused) {
  InitGame();
  // With an install running and a ready check waiting, an empty envelope taken as an answer would
  // either fire an event or free the request.
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "u"));
  EXPECT_EQ(helper_.AsyncCheckAllDlcsStateReady("ready"), kSuccess);
  for (auto cmd : {velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS,
                   velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT,
                   velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT,
                   velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT,
                   velk_game_protocol::VELK_XG_DLC_INFO_LIST}) {
    VelkGameMessage empty;
    empty.set_cmd(cmd);
    Push(empty);
  }
  EXPECT_TRUE(Deliver().empty());
  // DLC 8 is refused because the request for 7 is still running, which proves that no empty result
  // ended it.
  EXPECT_FALSE(helper_.AsyncInstallDlc(8, "v")) << "still outstanding";
  EXPECT_EQ(helper_.GetDlcCount(), 0u);
}

// Only answers about the DLC asked for reach the game, once each: a second
// result, or one for another DLC, is dropped.
TEST_F(DlcHelperTest, AnswersAreMatchedToTheOutstandingInstall) {
  InitGame();
  // Nothing asked yet.
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  EXPECT_TRUE(Deliver().empty());
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "seven"));
  Push(Answer(velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT, kGame, 9,
              0));
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 9, 0));
  EXPECT_TRUE(Deliver().empty());
  // The first result ends the request, and the two copies after it then find none to match.
  // Deliver makes enough passes to show all three if they had fired.
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  EXPECT_EQ(Deliver(), std::vector<int>{kVelkEventDlcInstallFinished});
  EXPECT_EQ(events_[0].user_data, "seven");
  EXPECT_EQ(events_[0].dlc_id, 7u);
}

// A request the platform client never answers ends after the time-out with
// its failure event; word about it (a start result, progress) keeps it
// alive; then the game may ask again.
TEST_F(DlcHelperTest, UnansweredRequestsEndWithAFailureEvent) {
  InitGame();
  // Holds the clock, so only the steps below move it.
  helper_.AdvanceClockForTesting(0);
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "install"));
  // One millisecond short of the deadline, so nothing may expire yet.
  helper_.AdvanceClockForTesting(VelkDlcHelper::kRequestTimeoutMs - 1);
  helper_.ExpireOverdueRequests();
  VelkGameMessage progress;
  progress.set_cmd(velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS);
  progress.mutable_install_dlc_progress()->set_game_id(kGame);
  progress.mutable_install_dlc_progress()->set_dlc_id(7);
  // Word about the running install sets a new deadline, counted from now and using the silence
  // limit instead of the first request limit.
  Push(progress);
  helper_.AdvanceClockForTesting(VelkDlcHelper::kInstallSilenceTimeoutMs - 1);
  helper_.ExpireOverdueRequests();
  EXPECT_EQ(Deliver(), std::vector<int>{kVelkEventDlcInstallProgress});
  // Refused, because the install is still running one millisecond before its new deadline.
  EXPECT_FALSE(helper_.AsyncRemoveDlc(7, "r"));

  // Reaching the deadline exactly is enough to expire; it need not be passed.
  helper_.AdvanceClockForTesting(1);
  helper_.ExpireOverdueRequests();
  EXPECT_EQ(Deliver(), (std::vector<int>{kVelkEventDlcInstallProgress,
                                         kVelkEventDlcInstallFinished}));
  EXPECT_EQ(events_[1].own_result, kFailure);
  EXPECT_EQ(events_[1].user_data, "install");
  EXPECT_EQ(events_[1].dlc_id, 7u);
  // The late answer is no longer the game's business.
  Push(Answer(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT, kGame, 7, 0));
  // Still two events: the request is gone, so the late success cannot follow the failure already
  // reported.
  EXPECT_EQ(Deliver().size(), 2u);

  ASSERT_TRUE(helper_.AsyncRemoveDlc(7, "remove"));
  // A removal has a longer limit than an install, since the uninstall program has to run before
  // the platform can answer.
  helper_.AdvanceClockForTesting(VelkDlcHelper::RemovalTimeoutMs() - 1);
  helper_.ExpireOverdueRequests();
  EXPECT_EQ(Deliver().size(), 2u);
  helper_.AdvanceClockForTesting(1);
  helper_.ExpireOverdueRequests();
  Deliver();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[2].id, kVelkEventDlcUninstallFinished);
  EXPECT_EQ(events_[2].own_result, kFailure);
  EXPECT_EQ(events_[2].user_data, "remove");
  EXPECT_TRUE(helper_.AsyncInstallDlc(8, "again"));
}

// A platform client that never answers blocks the game's next request for
// seconds, not minutes: the install fails within 15 s, the removal within
// the uninstall program's limit and 15 s more.
TEST_F(DlcHelperTest, AnUnansweredRequestBlocksTheNextOnlyForSeconds) {
  InitGame();
  helper_.AdvanceClockForTesting(0);
  ASSERT_TRUE(helper_.AsyncInstallDlc(7, "install"));
  // Written as a number, not through the constant, so that raising the constant past 15 s fails
  // this test.
  helper_.AdvanceClockForTesting(15000);
  helper_.ExpireOverdueRequests();
  EXPECT_EQ(Deliver(), std::vector<int>{kVelkEventDlcInstallFinished});
  ASSERT_TRUE(helper_.AsyncRemoveDlc(7, "remove"));
  // 75000 less the 15000 of the request leaves the uninstall program at most 60000 ms.
  helper_.AdvanceClockForTesting(75000);
  helper_.ExpireOverdueRequests();
  EXPECT_EQ(Deliver(), (std::vector<int>{kVelkEventDlcInstallFinished,
                                         kVelkEventDlcUninstallFinished}));
  EXPECT_TRUE(helper_.AsyncInstallDlc(8, "next"));
}

// Many ids in one list, some known and some new, merge into one record
// each; a repeated id in the list, or in the next push of it, does not make
// a second record, the id 0 a broken client may send included.
TEST_F(DlcHelperTest, LongListMergesIntoOneRecordPerId) {
  InitGame();
  // Ids 1 to 2000, none of them installed.
  VelkGameMessage first = InfoList(kGame, 1, 0);
  for (uint64_t id = 2; id <= 2000; ++id) {
    *first.mutable_dlc_info_list()->add_dlc_info() =
        InfoList(kGame, id, 0).dlc_info_list().dlc_info(0);
  }
  Push(first);
  // Holds 1500 twice, the known 3, and the new 2001 and 0, all marked as installed.
  VelkGameMessage second = InfoList(kGame, 1500, 1);
  for (uint64_t id : {1500ull, 2001ull, 3ull, 0ull}) {
    *second.mutable_dlc_info_list()->add_dlc_info() =
        InfoList(kGame, id, 1).dlc_info_list().dlc_info(0);
  }
  Push(second);
  // The same push again must change nothing, as its ids are all known by now.
  Push(second);
  // 2000 ids from the first list plus 2001 and 0 make 2002.
  EXPECT_EQ(helper_.GetDlcCount(), 2002u);
  // Id 0 is counted above but cannot be looked up, since GetDlcInfoById refuses it.
  for (uint64_t id : {1ull, 1500ull, 2001ull, 3ull}) {
    VelkDlcStateInfo record;
    ASSERT_TRUE(helper_.GetDlcInfoById(id, &record)) << id;
    ASSERT_EQ(record.install_infos.size(), 1u) << id;
    // Id 1 was only in the first list, so it alone stays uninstalled; the others took the flag
    // from the second.
    EXPECT_EQ(record.install_infos[0].is_installed, id != 1) << id;
  }
}

// The platform client and games call the operations by position.
TEST(DlcHelperInterfaceTest, OperationsKeepTheirSlots) {
  // Member pointers of virtual functions encode 1 + the byte offset of the
  // slot in the Itanium ABI.
  auto slot = [](auto member) {
    // Such a member pointer is larger than one word, and only its first word holds the slot. With
    // 8-byte pointers a raw value of 41 gives 40 / 8 = slot 5.
    uintptr_t raw;
    static_assert(sizeof(member) >= sizeof(raw));
    std::memcpy(&raw, &member, sizeof(raw));
    return (raw - 1) / sizeof(void*);
  };
  EXPECT_EQ(slot(&IVelkDlcHelper::AsyncCheckAllDlcsStateReady), 0u);
  EXPECT_EQ(slot(&IVelkDlcHelper::IsDlcInstalled), 1u);
  // GetDlcCount is overloaded, so the cast picks the version without a parameter; the one that
  // takes a player has a slot of its own, checked below.
  EXPECT_EQ(slot(static_cast<uint32_t (IVelkDlcHelper::*)()>(
                &IVelkDlcHelper::GetDlcCount)),
            2u);
  EXPECT_EQ(slot(&IVelkDlcHelper::AsyncRemoveDlc), 5u);
  // The wider interface continues after slots 0 to 5 of the game interface, so a new virtual
  // function in the latter would shift all of these.
  EXPECT_EQ(slot(&IVelkSDKDlcHelper::Init), 6u);
  EXPECT_EQ(slot(static_cast<uint32_t (IVelkSDKDlcHelper::*)(VelkID)>(
                &IVelkSDKDlcHelper::GetDlcCount)),
            7u);
  EXPECT_EQ(slot(&IVelkSDKDlcHelper::SetDlcInfoJson), 11u);
  // The destructor takes two slots here (complete and deleting).
  EXPECT_EQ(slot(&IVelkSDKDlcHelper::SyncDlcInfoToGame), 14u);
}

}  // namespace
}  // namespace velk
