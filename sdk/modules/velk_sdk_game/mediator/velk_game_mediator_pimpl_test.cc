// The mediator inside one process: dispatch, the handlers it runs itself,
// the tool-mode file and the order of its phases. Each test prepares its own
// implementation with a one-round handshake that finds no platform, which
// leaves the game id and the platform pipe id set.
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p2p/p2sp/velk_nat.h"
#include "platform/private_dir.h"
#include "sandbox/backend/test_backend.h"
#include "sandbox/fetchwell/fetchwell_sandbox_control.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_events.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_test_support.h"
#include "sdk/modules/velk_sdk/pipe/velk_named_pipe.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase_pimpl.h"
#include "sdk/modules/velk_sdk/url_mgr/velk_url_mgr.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/modules/velk_sdk/utils/velk_utils_pimpl.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/modules/velk_share/service/service_settings.h"
#include "sdk/public/velk_assets_types.h"
#include "sdk/public/velk_services_types.h"
#include "sdk/public/velk_store_window_events.h"
#include "sdk/public/velk_system_events.h"
#include "velk/share/proto/cs/assets_message.pb.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using velk_game_protocol::VelkGameMessage;

// Keeps the id and the state of each event it gets. The cast below is unchecked, so register it
// for kVelkEventSystemStateChanged alone; an event of another type would be read as the wrong
// structure.
class Recorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    auto* changed = static_cast<velk_event::VelkSystemStateChanged*>(event);
    seen.push_back({event_id, changed->state});
  }
  std::vector<std::pair<int32_t, uint32_t>> seen;
};

// Each test gets a new mediator and a private pipe folder, but CommonInfo, CallbackMgr and the
// other singletons belong to the process. What one test stores there can still be present in the
// next when both run in one process.
class MediatorPimplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    dir_ = platform::MakeRunPrivateDir("velk_pimpl_", &error);
    ASSERT_FALSE(dir_.empty()) << error;
    fs::create_directories(dir_ / "pipe");
    // Replaces whatever mode the folder was created with, so the result does not depend on the
    // umask: the owner has full access, group and others have none.
    fs::permissions(dir_ / "pipe", fs::perms::owner_all,
                    fs::perm_options::replace);
    // Has to be set before PrepareEnvironment below, which already tries the handshake over a
    // pipe.
    setenv("VELK_PIPE_DIR", (dir_ / "pipe").c_str(), 1);
    // The process id keeps test processes running side by side on different games: process 1234
    // uses game 901234.
    game_id_ = 900000 + static_cast<uint64_t>(getpid());
    mediator_ = std::make_shared<VelkGameMediator::Pimpl>();
    mediator_->SetHandshakeRounds(1);
    char arg0[] = "game";
    char* argv[] = {arg0};
    // False is the expected outcome here: the single round ends without an answer. The tests go on
    // with this mediator all the same and feed it packages directly.
    EXPECT_FALSE(mediator_->PrepareEnvironment(game_id_, 1, argv));
    // The callback manager is given the address of a fixture member, so TearDown has to take it
    // out again before the fixture is destroyed.
    CallbackMgr::Instance().AddCallback(kVelkEventSystemStateChanged,
                                        &recorder_);
  }
  void TearDown() override {
    CallbackMgr::Instance().RemoveCallback(kVelkEventSystemStateChanged,
                                           &recorder_);
    fs::remove_all(dir_);
  }

  // Skips the pipe and calls the mediator's receive function directly, then lets the callback
  // manager hand out what that call fired. A test can therefore check its recorders as soon as
  // Send returns.
  void Send(uint32_t pipe_id, const VelkGameMessage& message) {
    mediator_->OnReceivePlatformPackage(pipe_id, &message);
    CallbackMgr::Instance().PeekEvents();
  }
  // Uses the pipe id the mediator takes for the platform's; the same message under another id is
  // dropped, as CommandsFromAnotherPipeAreDropped shows.
  void SendFromPlatform(const VelkGameMessage& message) {
    Send(mediator_->platform_pipe_id(), message);
  }
  // The smallest initialize information these tests need to have accepted: the right game, player
  // 77, a nickname and a service address. It carries no game credential, and tests that need more
  // fields add them to the returned message.
  VelkGameMessage InitInfo(uint64_t game_id, const std::string& nick) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_GAME_INITIALIZE_INFO);
    auto* info = message.mutable_initialize_info();
    info->set_velk_ip("127.0.0.1");
    info->set_velk_port(9);
    info->set_game_id(game_id);
    info->set_velk_id(77);
    info->set_nick_name(nick);
    return message;
  }
  // Takes a plain number and casts it, so that a table can also send values such as 0 and 4, on
  // which the mediator does not act.
  VelkGameMessage State(uint32_t state) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_UPDATE_PLATFORM_STATE);
    message.mutable_update_platform_state()->set_game_id(game_id_);
    message.mutable_update_platform_state()->set_state(
        static_cast<velk_game_protocol::VelkPlatformStateType>(state));
    return message;
  }
  // Reads the process-wide store, where an earlier test may have left a name. That is why a
  // refused message is checked with "not this name" and not with "empty".
  static std::string Nick() {
    return CommonInfo::Instance().GetStringValue(common_info_key::kNickName);
  }

  fs::path dir_;
  uint64_t game_id_ = 0;
  std::shared_ptr<VelkGameMediator::Pimpl> mediator_;
  // Registered from the end of SetUp to the start of TearDown; tests that send several states
  // clear its list between them.
  Recorder recorder_;
};

// The rows are one sequence on one mediator, so a row's expected state depends on those before it.
// States 2 and 3 fire, 1 is recorded silently, and 4 and 0 change nothing: after 2, sending 4
// leaves 2. Reordering the rows changes the expected values.
TEST_F(MediatorPimplTest, PlatformStateChanges) {
  struct Case {
    uint32_t state;
    uint32_t recorded;  // the mediator's state afterwards
    bool fires;
  } kCases[] = {
      {1, 1, false}, {2, 2, true},  {2, 2, true},  // fires again, unchanged
      {4, 2, false}, {0, 2, false}, {3, 3, true}, {1, 1, false},
  };
  for (const Case& c : kCases) {
    // Emptied for each row, so the size below counts the events of this state alone.
    recorder_.seen.clear();
    SendFromPlatform(State(c.state));
    EXPECT_EQ(mediator_->platform_state(), c.recorded) << c.state;
    // What every service asks before it posts work.
    EXPECT_EQ(VelkSDKGlobal::Instance().IsOfflineMode(), c.recorded == 2)
        << c.state;
    // An assertion that stops the test, since the next check reads element 0.
    ASSERT_EQ(recorder_.seen.size(), c.fires ? 1u : 0u) << c.state;
    if (c.fires) {
      EXPECT_EQ(recorder_.seen[0].second, c.state);
    }
  }
}

TEST_F(MediatorPimplTest, CommandsFromAnotherPipeAreDropped) {
  // Gives 1600010042, which merely has to differ from the mediator's platform pipe id.
  uint32_t server_pipe = 1600010000u + 42;
  Send(server_pipe, State(2));
  Send(server_pipe, InitInfo(game_id_, "from a server"));
  // This is the check that counts for the state command: from the platform's pipe, State(2) fires
  // even when the state is already 2, so an empty list shows that the command was dropped.
  EXPECT_TRUE(recorder_.seen.empty());
  // The mediator is in state 2 after the failed handshake, so this value would look the same had
  // the command been taken.
  EXPECT_EQ(mediator_->platform_state(), 2u);
  EXPECT_FALSE(mediator_->init_info_received());
  EXPECT_NE(Nick(), "from a server");
}

// Sends a wrong game, an unusable credential and then two good messages to one mediator. The
// refused ones must leave both the received flag and the stored nickname untouched, which shows
// that checking is finished before anything is applied.
TEST_F(MediatorPimplTest, InitializeInfoIsCheckedThenApplied) {
  SendFromPlatform(InitInfo(game_id_ + 1, "wrong game"));
  EXPECT_FALSE(mediator_->init_info_received());
  EXPECT_NE(Nick(), "wrong game");

  VelkGameMessage oversized = InitInfo(game_id_, "oversized key");
  auto* credential = oversized.mutable_initialize_info()
                         ->mutable_game_authority_info()
                         ->mutable_game_credential();
  // The authority and its credential name the right game and player, which leaves the length of
  // the session key as the one thing to refuse.
  oversized.mutable_initialize_info()
      ->mutable_game_authority_info()
      ->set_game_id(game_id_);
  oversized.mutable_initialize_info()
      ->mutable_game_authority_info()
      ->set_velk_id(77);
  credential->set_game_id(game_id_);
  credential->set_velk_id(77);
  // 17 bytes is already too long for the session key.
  credential->set_session_key(std::string(17, 'k'));
  SendFromPlatform(oversized);
  EXPECT_FALSE(mediator_->init_info_received());
  EXPECT_NE(Nick(), "oversized key");

  SendFromPlatform(InitInfo(game_id_, "first"));
  EXPECT_TRUE(mediator_->init_info_received());
  EXPECT_EQ(Nick(), "first");
  // The game id is put in the shared store together with the nickname, where other components read
  // it.
  EXPECT_EQ(CommonInfo::Instance().GetLongValue(common_info_key::kGameId),
            game_id_);
  // Applied again in full when it comes again.
  SendFromPlatform(InitInfo(game_id_, "second"));
  EXPECT_EQ(Nick(), "second");
}

// Sends the same message object twice, first with a ticket and then with the field set to an empty
// string. The second must not wipe the ticket the first one stored.
TEST_F(MediatorPimplTest, EmptySignTicketKeepsTheStoredOne) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XKQ_UPDATE_SIGN_TICKET);
  message.mutable_update_sign_ticket()->set_game_id(game_id_);
  message.mutable_update_sign_ticket()->set_client_sign_ticket("ticket-1");
  SendFromPlatform(message);
  message.mutable_update_sign_ticket()->set_client_sign_ticket("");
  SendFromPlatform(message);
  EXPECT_EQ(
      CommonInfo::Instance().GetStringValue(common_info_key::kClientSignTicket),
      "ticket-1");
}

// Initialises twice on one mediator: first without the initialize information, which fails, then
// with it. Both lists are compared whole, so adding, dropping or moving a step in the mediator
// means changing them here too.
TEST_F(MediatorPimplTest, InitializeRunsItsStepsInOrder) {
  ASSERT_FALSE(mediator_->VelkInitialize());
  // The mediator lists its steps as C strings; copying them into std::string makes the comparison
  // go by text and not by pointer.
  std::vector<std::string> failed(mediator_->steps_run("initialize").begin(),
                                  mediator_->steps_run("initialize").end());
  // A failed start still runs these four closing steps, the same four that end the successful list
  // below.
  EXPECT_EQ(failed, std::vector<std::string>({"offline qos report", "qos 3812",
                                              "component libraries",
                                              "performance counter"}));
  SendFromPlatform(InitInfo(game_id_, "player"));
  ASSERT_TRUE(mediator_->VelkInitialize());
  std::vector<std::string> steps(mediator_->steps_run("initialize").begin(),
                                 mediator_->steps_run("initialize").end());
  // The list holds the 20 steps of the second call and none of the failed one, so the record
  // starts anew with each call.
  EXPECT_EQ(steps, std::vector<std::string>({"player",
                                             "image helper and utilities",
                                             "cross channel",
                                             "cache-data manager",
                                             "browser helper",
                                             "floating-window flag",
                                             "in-game purchase",
                                             "popup-window manager",
                                             "game state 1",
                                             "begin heartbeat",
                                             "online-time revenue rate",
                                             "friends and metadata clear",
                                             "room chat-data manager",
                                             "friends refresh",
                                             "initialize result",
                                             "success line",
                                             "offline qos report",
                                             "qos 3812",
                                             "component libraries",
                                             "performance counter"}));
  // A mediator's first frame runs every step, so all 15 show up here. The "download tick" step is
  // absent, as it needs both tool-mode switches.
  mediator_->VelkFireEvents();
  std::vector<std::string> frame(mediator_->steps_run("fire_events").begin(),
                                 mediator_->steps_run("fire_events").end());
  EXPECT_EQ(
      frame,
      std::vector<std::string>(
          {"frame clock", "task pool completions", "events", "pipe pump",
           "game-server helper", "game-server heartbeat", "in-game purchase",
           "ticket refresh", "utilities", "dlc time-outs", "voice time-outs",
           "text input", "qos flush", "heartbeat scheduler", "end of frame"}));
}

// A frame with nothing marked skips the callback manager's pass; an event
// fired on another thread between two frames is still delivered by the next.
TEST_F(MediatorPimplTest, EventFiredBetweenFramesGoesOutWithTheNext) {
  // Uses up the first frame, which runs every step whether or not something is marked. The rounds
  // below then depend on the mark an event leaves.
  mediator_->VelkFireEvents();
  for (uint32_t round = 1; round <= 50; ++round) {
    recorder_.seen.clear();
    // The thread is joined before the frame runs, so the event is completely queued by then. Each
    // round checks that the mark set on another thread is seen, not a race during a frame.
    std::thread([round] {
      auto* event = new velk_event::VelkSystemStateChanged;
      event->state = round;
      // Hands the event over: the test neither keeps the pointer nor deletes it.
      CallbackMgr::Instance().FireEvent(kVelkEventSystemStateChanged, event);
    }).join();
    mediator_->VelkFireEvents();
    ASSERT_EQ(recorder_.seen.size(), 1u) << round;
    EXPECT_EQ(recorder_.seen[0].second, round);
    // A second frame with nothing new must not deliver the same event again, so the count stays at
    // 1.
    mediator_->VelkFireEvents();
    EXPECT_EQ(recorder_.seen.size(), 1u) << round;
  }
}

// A frame that calls again while a call handed out an event takes every
// event that came, each call handing out one of the id, in firing order; the
// call after the last hands out nothing.
TEST_F(MediatorPimplTest, AFrameThatCallsAgainWhileEventsComeTakesThemAll) {
  // Gets the first frame, in which every step runs, out of the way before the events are queued.
  mediator_->VelkFireEvents();
  recorder_.seen.clear();
  constexpr uint32_t kEvents = 50;
  // All 50 events are queued, numbered 1 to 50, before the first of the counted calls. The lambda
  // can use kEvents without capturing it because it is a constexpr constant.
  std::thread([] {
    for (uint32_t i = 1; i <= kEvents; ++i) {
      auto* event = new velk_event::VelkSystemStateChanged;
      event->state = i;
      CallbackMgr::Instance().FireEvent(kVelkEventSystemStateChanged, event);
    }
  }).join();
  uint32_t calls = 0;
  size_t before = 0;
  // Runs until a call adds nothing. Calls 1 to 50 hand out one event each; call 51 leaves the size
  // at 50, equal to before, and ends the loop.
  do {
    before = recorder_.seen.size();
    mediator_->VelkFireEvents();
    ++calls;
    ASSERT_LE(recorder_.seen.size(), before + 1) << "one of an id a call";
  } while (recorder_.seen.size() != before);
  // 50 calls that delivered and one that found nothing: 51.
  EXPECT_EQ(calls, kEvents + 1);
  ASSERT_EQ(recorder_.seen.size(), kEvents);
  // Event i was given the state i + 1, so this checks that the order of firing was kept and that
  // none was lost or doubled.
  for (uint32_t i = 0; i < kEvents; ++i) {
    EXPECT_EQ(recorder_.seen[i].second, i + 1);
  }
}

// Once every step has had its first pass, a frame with nothing marked and
// nothing due runs its clock alone; an event arriving between frames makes
// the next frame hand it out (the calls of a frame that drains its events
// run that step alone), and work of another kind (a pipe's package here)
// makes it whole again. A slow run may meet a timed step coming due, so
// idleness is waited for, a bounded number of frames.
TEST_F(MediatorPimplTest, AFrameWithNothingToDoRunsItsClockAlone) {
  // The two steps that remain in a frame when nothing is marked and no timed step is due.
  const std::vector<std::string> kIdle = {"frame clock", "end of frame"};
  // Runs one frame and returns its steps as strings, so that a whole frame can be compared in one
  // expression.
  auto frame = [this] {
    mediator_->VelkFireEvents();
    return std::vector<std::string>(mediator_->steps_run("fire_events").begin(),
                                    mediator_->steps_run("fire_events").end());
  };
  // Runs up to 100 frames and stops at the first idle one. A timed step that comes due merely
  // costs another frame.
  auto becomes_idle = [&] {
    for (int i = 0; i < 100; ++i) {
      if (frame() == kIdle) return true;
    }
    return false;
  };
  EXPECT_NE(frame(), kIdle) << "the first frame runs every step";
  ASSERT_TRUE(becomes_idle());
  recorder_.seen.clear();
  CallbackMgr::Instance().FireEvent(kVelkEventSystemStateChanged,
                                    new velk_event::VelkSystemStateChanged);
  // The event alone adds one step to the idle pair; the other twelve steps of a full frame stay
  // out.
  EXPECT_EQ(frame(), (std::vector<std::string>{"frame clock", "events",
                                               "end of frame"}));
  EXPECT_EQ(recorder_.seen.size(), 1u);
  // Goes back to idle first, so that the full frame below can be put down to the new mark and not
  // to something left over.
  ASSERT_TRUE(becomes_idle());
  CallbackMgr::Instance().FireEvent(kVelkEventSystemStateChanged,
                                    new velk_event::VelkSystemStateChanged);
  // Sets the mark without sending a package; the mark by itself is enough to make the next frame a
  // full one.
  frame_work::Mark(frame_work::kPipePackages);
  // 15 is the length of the full list in InitializeRunsItsStepsInOrder, and has to change with it.
  EXPECT_EQ(frame().size(), 15u);
  // Two in all, since the recorder was last cleared before the first of the two events.
  EXPECT_EQ(recorder_.seen.size(), 2u);
  EXPECT_TRUE(becomes_idle());
}

// With the network module asked for, it starts first and takes the player as
// the peer-to-peer library's master id once the caches are up.
TEST_F(MediatorPimplTest, NetworkModuleStartsWhenThePlatformAsksForIt) {
  VelkGameMessage info = InitInfo(game_id_, "player");
  // The one difference from an ordinary start; it adds the two network steps checked below.
  info.mutable_initialize_info()->set_need_network(true);
  SendFromPlatform(info);
  ASSERT_TRUE(mediator_->VelkInitialize());
  std::vector<std::string> steps(mediator_->steps_run("initialize").begin(),
                                 mediator_->steps_run("initialize").end());
  // Stops the test here if the list is short, because elements up to index 5 are read next.
  ASSERT_GE(steps.size(), 6u);
  EXPECT_EQ(steps[0], "network module");
  // In a start without the network this step has index 3. The network module at the front moves it
  // to 4, and the master id follows directly at 5.
  EXPECT_EQ(steps[4], "cache-data manager");
  EXPECT_EQ(steps[5], "network master id");
  // Started for the player (the direct path is missing here, so the
  // library itself did not start, but it holds the id).
  EXPECT_EQ(service::GetNatVelkId(), 77u);
  // Any other result is accepted, even an error: without the direct path the data cannot be
  // expected to arrive, but the module must not report itself as not initialised.
  EXPECT_NE(VelkNetwork::Instance().SendData(VelkID(77), VelkID(78), "x", 1),
            kErrorNetworkInitializeFailed);
  // The network object is shared by the process, so it is shut down here and not left running for
  // the tests that follow.
  EXPECT_TRUE(VelkNetwork::Instance().Uninitialize());
}

// The platform's answer to a popup reaches the popup-window manager, which
// raises it for the library's handlers as event 212001.
TEST_F(MediatorPimplTest, PopupAnswersReachThePopupWindowManager) {
  struct PopupRecorder : IVelkEvent {
    void OnVelkEvent(int32_t, EventBase* event) override {
      tags.push_back(static_cast<VelkPopupWindowResponse*>(event)->event_tag);
    }
    std::vector<uint32_t> tags;
  } popups;
  // The recorder is a local variable, so it must be removed again before the test returns.
  CallbackMgr::Instance().AddCallback(kVelkEventPopupWindowResponse, &popups);
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  answer.mutable_popup_window_response()->set_game_id(game_id_);
  // The tag alone identifies the popup in this test; the other fields of the answer stay unset.
  answer.mutable_popup_window_response()->set_event_tag(4242);
  SendFromPlatform(answer);
  CallbackMgr::Instance().RemoveCallback(kVelkEventPopupWindowResponse,
                                         &popups);
  EXPECT_EQ(popups.tags, std::vector<uint32_t>{4242});
}

// Every close answer is raised, also a second one for a tag already ended;
// the popup's data are in the event's own fields, its base keeps defaults.
// The mediator's own handler, registered with the popup-window manager, takes
// none of them away from the others.
TEST_F(MediatorPimplTest, EveryPopupCloseAnswerIsRaisedWithItsFields) {
  // Called directly, since this test does not go through VelkInitialize.
  mediator_->InitPopupWindowMgr();
  struct PopupRecorder : IVelkEvent {
    void OnVelkEvent(int32_t, EventBase* event) override {
      // Copies the whole event, so its fields can be checked after the dispatch is over.
      seen.push_back(*static_cast<VelkPopupWindowResponse*>(event));
    }
    std::vector<VelkPopupWindowResponse> seen;
  } popups;
  CallbackMgr::Instance().AddCallback(kVelkEventPopupWindowResponse, &popups);
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_POPUP_WINDOW_RESPONSE);
  auto* response = answer.mutable_popup_window_response();
  response->set_game_id(game_id_);
  response->set_window_id(10001);
  response->set_event_tag(4243);
  response->set_window_type(8);
  // Arrives in the event as the number 4, which the loop below checks.
  response->set_response(
      velk_common_protocol::VELK_POPUP_WINDOW_RESPONSE_CLOSE);
  SendFromPlatform(answer);
  // The identical answer once more, for a tag that the first one has already closed.
  SendFromPlatform(answer);
  CallbackMgr::Instance().RemoveCallback(kVelkEventPopupWindowResponse,
                                         &popups);
  ASSERT_EQ(popups.seen.size(), 2u);
  for (const VelkPopupWindowResponse& seen : popups.seen) {
    // The popup's game is in popup_game_id. The base's own game_id stays 0 and its result -1, so a
    // handler that reads the base learns nothing about the popup.
    EXPECT_EQ(seen.popup_game_id, game_id_);
    EXPECT_EQ(seen.window_id, 10001u);
    EXPECT_EQ(seen.event_tag, 4243u);
    EXPECT_EQ(seen.window_type, 8u);
    EXPECT_EQ(seen.response, 4u);
    EXPECT_EQ(seen.result, -1);
    EXPECT_EQ(seen.game_id.id, 0u);
  }
}

// Neither switch is enough alone; both together make a frame run the download tick. The download
// and the sandbox library are shared by all rows, so the updating row has to come last: after it
// the count of StartTask would stay at 1 for any row.
TEST_F(MediatorPimplTest, ToolModeWithSelfDownloadUpdatesTheDownloads) {
  sandbox::FetchwellSandbox library;
  ASSERT_TRUE(library.loaded()) << library.error();
  library.Set("hold", 1);
  CommonInfo::Instance().SetWStringValue(
      common_info_key::kPlatformInstallPath,
      Utf8ToWide(sandbox::FetchwellSandbox::InstallFolder()));
  std::string target = (dir_ / "downloads" / "f").string();
  // Queuing the download does not start it. StartTask is still uncalled after the first two rows
  // and is first seen after a frame that ran the tick.
  int32_t id = downloader::Download_mgr::Instance().download(
      "http://files.velk.test/f", target.c_str(), game_id_, 1, 0);
  ASSERT_GE(id, 0);
  struct Case {
    std::vector<std::string> switches;
    bool updates;
  } kCases[] = {
      {{"--velk_tool_mode"}, false},
      {{"--velk_self_download"}, false},
      {{"--velk_tool_mode", "--velk_self_download"}, true},
  };
  for (const Case& c : kCases) {
    // A new mediator for each row, because the switches are read from the command line in
    // PrepareEnvironment.
    auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
    mediator->SetHandshakeRounds(1);
    std::vector<std::string> args = {"game"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    // The pointers lead into the strings of args, so they are taken once args is complete; adding
    // to the vector later could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    // The return value is ignored: what matters to the rows is the frame that follows.
    mediator->PrepareEnvironment(game_id_, static_cast<int32_t>(argv.size()),
                                 argv.data());
    mediator->VelkFireEvents();
    const auto& frame = mediator->steps_run("fire_events");
    // Compared by text, since the recorded steps are C strings.
    bool ticked = std::find_if(frame.begin(), frame.end(), [](const char* s) {
                    return std::string(s) == "download tick";
                  }) != frame.end();
    EXPECT_EQ(ticked, c.updates) << c.switches.size();
    EXPECT_EQ(library.Calls("StartTask").size(), c.updates ? 1u : 0u);
  }
  // The download manager belongs to the process, so the download is taken out again; success also
  // shows that the id was still known.
  EXPECT_TRUE(downloader::Download_mgr::Instance().cancel(id));
}

// Utilities of the test's own, over the library's HTTP client and against
// the sandbox backend; tasks run at once, the country query is answered here.
class MediatorUtilitiesTest : public MediatorPimplTest {
 protected:
  // The base set-up has to come first, since it creates the mediator that is given the utilities
  // at the end.
  void SetUp() override {
    MediatorPimplTest::SetUp();
    auto settings = service::GetServiceSettings();
    // Changes one field of the current settings and writes them all back. With the sandbox's
    // authority in the bundle, HTTPS requests to the backend on localhost can be verified.
    settings.ca_bundle = sandbox::SharedTestPki().ca.ca_path();
    service::SetServiceSettings(settings);
    std::string error;
    backend_ = sandbox::StartTestBackend(sandbox::TestCert::kServer, &error);
    ASSERT_TRUE(backend_) << error;
    // Begins with the library's own functions and replaces three of them. The server time query is
    // not among these and so really goes over HTTP to the backend.
    VelkUtils::Pimpl::Outside outside = VelkUtils::Pimpl::LibraryOutside();
    // Runs the task inside the call that posts it, so its result is there when the call returns
    // and the tests need no waiting.
    outside.post = [](std::function<void()> task) { task(); };
    // Reads the member at each call, so a test can switch between offline and online after the
    // utilities have been built.
    outside.offline = [this] { return offline_; };
    outside.invoke = [this](const std::string& method,
                            const google::protobuf::MessageLite&,
                            google::protobuf::MessageLite* response, int*,
                            int*) {
      // Records the name before answering, which lets a test count the queries. The cast assumes
      // the country query: a different call made through this function would need its own response
      // type here.
      methods_.push_back(method);
      static_cast<GetIPCountryInfoResponse*>(response)->set_result(0);
      static_cast<GetIPCountryInfoResponse*>(response)->set_country_code("NZ");
      return true;
    };
    utils_ = std::make_unique<VelkUtils>(std::make_shared<VelkUtils::Pimpl>(
        outside,
        "https://localhost:" + std::to_string(backend_->port()) + kTimePath));
    // Passes a plain pointer; the fixture remains the owner of the utilities.
    mediator_->SetUtils(utils_.get());
  }
  // Counts requests whose path equals the default address exactly. One with a query string added,
  // as in GameConfigurationReachesItsComponents, is not counted.
  int TimeQueries() const {
    int n = 0;
    for (const auto& r : backend_->Requests()) n += r.path == kTimePath;
    return n;
  }

  static constexpr const char* kTimePath = "/web/server/unix_time";
  std::unique_ptr<sandbox::SandboxBackend> backend_;
  std::unique_ptr<VelkUtils> utils_;
  std::vector<std::string> methods_;
  // Looked up by the utilities when they run, not copied when they are created.
  bool offline_ = false;
};

// Starts the same mediator twice, offline and then online. The offline start must not ask for the
// country, the online one asks once. The online row comes last because the checks after the loop
// read the country it fetched.
TEST_F(MediatorUtilitiesTest, StartUpHandsOverTheLaunchFactsAndAsksTheCountry) {
  struct Case {
    bool offline;
    size_t country_queries;
  } const kCases[] = {{true, 0}, {false, 1}};
  for (const Case& c : kCases) {
    offline_ = c.offline;
    // Cleared for each row, so the size gives the queries of this start alone.
    methods_.clear();
    VelkGameMessage info = InitInfo(game_id_, "player");
    info.mutable_initialize_info()->set_launch_command_line("--level=3");
    SendFromPlatform(info);
    ASSERT_TRUE(mediator_->VelkInitialize());
    EXPECT_EQ(methods_.size(), c.country_queries) << c.offline;
  }
  EXPECT_EQ(utils_->GetLaunchAppType(), 1u);
  EXPECT_EQ(utils_->GetNamedPipeID(), mediator_->platform_pipe_id());
  VelkString text;
  // Parameter 1 is the first argument of the launch command line that came with the initialize
  // information.
  EXPECT_EQ(utils_->GetLaunchAppParameters(1, &text), kSuccess);
  EXPECT_STREQ(text.c_str(), "--level=3");
  EXPECT_EQ(utils_->GetCountryCodeOfCurrentLoggedInIP(&text), kSuccess);
  EXPECT_STREQ(text.c_str(), "NZ");
}

TEST_F(MediatorUtilitiesTest, FramesDriveTheServerTimeQuery) {
  backend_->SetServerUnixTime(1234567);
  for (int frame = 0; frame < 5; ++frame) mediator_->VelkFireEvents();
  // The first frame asks; the next one is due three hours of frames later.
  EXPECT_EQ(TimeQueries(), 1);
  // The range allows the returned time to have moved on by up to two seconds since the answer:
  // 1234567 to 1234569.
  EXPECT_GE(utils_->GetTimeFromServer(), 1234567u);
  EXPECT_LE(utils_->GetTimeFromServer(), 1234569u);
}

TEST_F(MediatorUtilitiesTest, GameConfigurationReachesItsComponents) {
  backend_->SetServerUnixTime(7654321);
  // The added query string makes this address different from the one given to the utilities at
  // creation, so the backend's request list shows which of the two was used.
  const std::string time_path = std::string(kTimePath) + "?from=config";
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  auto* config = message.mutable_game_config_info();
  config->set_game_id(game_id_);
  config->set_query_server_time_url(
      "https://localhost:" + std::to_string(backend_->port()) + time_path);
  auto* entry = config->add_urls();
  // The address given with type 1 is the one GetUrl returns below.
  entry->set_type(1);
  entry->set_url("https://lb.example.test/board?game_id={game_id}");
  SendFromPlatform(message);
  // Again with the same address: the utilities ask once.
  SendFromPlatform(message);
  int asked = 0;
  for (const auto& r : backend_->Requests()) asked += r.path == time_path;
  EXPECT_EQ(asked, 1);
  // No request went to the address from the set-up: the configured one took its place, and no
  // frame was run in between.
  EXPECT_EQ(TimeQueries(), 0);
  EXPECT_GE(utils_->GetTimeFromServer(), 7654321u);
  EXPECT_LE(utils_->GetTimeFromServer(), 7654323u);
  // The placeholder comes back as it was sent; the manager does not fill in the game id at this
  // point.
  EXPECT_EQ(VelkUrlMgr::Instance().GetUrl(),
            "https://lb.example.test/board?game_id={game_id}");
}

// Turns each event into one line of id, result and order, such as "9501 4 order-7", so a row can
// expect a single string. An event of none of the three types gives "?" for the order, as event
// 9003 does.
class PurchaseRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    const char* order = "?";
    // The three types share no common order field, so each is tried in turn with a checked cast;
    // the result comes from the event base.
    if (auto* e = dynamic_cast<
            velk_event::VelkInGameStorePurchasePayWindowDisplayed*>(event)) {
      order = e->order_id.c_str();
    } else if (auto* e = dynamic_cast<
                   velk_event::VelkInGameStorePurchasePayWindowClosed*>(
                   event)) {
      order = e->order_id.c_str();
    } else if (auto* e =
                   dynamic_cast<velk_event::VelkInGameStorePurchaseResult*>(
                       event)) {
      order = e->order_id.c_str();
    }
    // Builds a string of its own here, because the order pointer leads into the event.
    seen.push_back(std::to_string(event_id) + " " +
                   std::to_string(static_cast<int>(event->result)) + " " +
                   order);
  }
  std::vector<std::string> seen;
};

TEST_F(MediatorPimplTest, PurchaseWindowsOfTheGameBecomeEvents) {
  PurchaseRecorder recorder;
  for (int32_t id : {9501, 9502, 9503}) {
    CallbackMgr::Instance().AddCallback(id, &recorder);
  }
  struct Case {
    velk_game_protocol::VelkCommands cmd;
    // Tells an unset field from a sent value: for -1 the setter is not called at all.
    int purchase_type;  // -1: absent
    std::string event;  // empty: none
  } kCases[] = {
      {velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CREATE, -1,
       "9501 4 order-7"},
      {velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CLOSE, 2,
       "9502 4 order-7"},
      {velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_RESULT, -1,
       "9503 4 order-7"},
      // The in-game purchase module's own orders.
      {velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_RESULT, 1, ""},
  };
  for (const Case& c : kCases) {
    recorder.seen.clear();
    VelkGameMessage message;
    message.set_cmd(c.cmd);
    // Generic because the three sub-messages are unrelated types that happen to have the same
    // setters.
    auto fill = [&](auto* sub) {
      sub->set_game_id(game_id_);
      sub->set_order_id("order-7");
      sub->set_result(4);
      if (c.purchase_type >= 0) sub->set_purchase_type(c.purchase_type);
    };
    if (c.cmd ==
        velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CREATE) {
      fill(message.mutable_in_game_store_purchase_window_create());
    } else if (c.cmd == velk_game_protocol::
                            VELK_XG_IN_GAME_STORE_PURCHASE_WINDOW_CLOSE) {
      fill(message.mutable_in_game_store_purchase_window_close());
    } else {
      // Reached by both result rows. With type absent the result becomes event 9503; with type 1
      // the mediator raises none of the three ids registered here.
      fill(message.mutable_in_game_store_purchase_result());
    }
    SendFromPlatform(message);
    if (c.event.empty()) {
      EXPECT_TRUE(recorder.seen.empty()) << c.cmd;
    } else {
      EXPECT_EQ(recorder.seen, std::vector<std::string>({c.event})) << c.cmd;
    }
  }
  for (int32_t id : {9501, 9502, 9503}) {
    CallbackMgr::Instance().RemoveCallback(id, &recorder);
  }
}

// Orders of purchase type 1 go to the in-game purchase component, which
// answers a failed payment with its own event 9003; another game's command
// is dropped. Command 101 hands it the products address.
TEST_F(MediatorPimplTest, InGamePurchaseOrdersReachTheComponent) {
  SendFromPlatform(InitInfo(game_id_, "player"));
  PurchaseRecorder recorder;
  CallbackMgr::Instance().AddCallback(
      kVelkEventInGamePurchasePurchaseProductsResult, &recorder);
  // The two rows differ in the game id alone. For this game, result 6 comes out as event 9003 with
  // result 8010; the "?" stands for the order because the recorder does not know that event's
  // type.
  struct Case {
    uint64_t game_id;
    std::vector<std::string> events;
  } kCases[] = {
      {game_id_, {"9003 8010 ?"}},
      {game_id_ + 1, {}},
  };
  for (const Case& c : kCases) {
    recorder.seen.clear();
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_IN_GAME_STORE_PURCHASE_RESULT);
    auto* result = message.mutable_in_game_store_purchase_result();
    result->set_game_id(c.game_id);
    result->set_order_id("order-mediator-1");
    result->set_result(6);
    result->set_purchase_type(1);
    SendFromPlatform(message);
    EXPECT_EQ(recorder.seen, c.events) << c.game_id;
  }
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventInGamePurchasePurchaseProductsResult, &recorder);

  // Here the configuration carries nothing but the products address, which is then read back from
  // the component itself.
  VelkGameMessage config;
  config.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  config.mutable_game_config_info()->set_game_id(game_id_);
  config.mutable_game_config_info()->set_in_game_purchase_products_url(
      "https://store.example.test/products/");
  SendFromPlatform(config);
  EXPECT_EQ(VelkInGamePurchase::Instance().pimpl()->products_url(),
            "https://store.example.test/products/");
}

// The launcher hears from the mediator: the service policy of the
// initialize information goes to the servers it launches, and the
// platform's download replies reach them as they came.
TEST_F(MediatorPimplTest, LaunchedServersGetPolicyAndDownloadReplies) {
  // The test plays both outer ends: the platform, by feeding the mediator, and the launched
  // server, by opening the pipe named in the launch parameters.
  VelkGameMessage init = InitInfo(game_id_, "player");
  init.mutable_initialize_info()->set_service_policy_info("{\"p\":2}");
  init.mutable_initialize_info()->set_game_install_path(
      (dir_ / "game").string());
  SendFromPlatform(init);
  ASSERT_TRUE(mediator_->init_info_received());

  VelkDedicatedServerMgr& launcher = VelkDedicatedServerMgr::Instance();
  ASSERT_TRUE(launcher.Initialize());
  VelkString param;
  ASSERT_EQ(launcher.GetLaunchDedicatedServerParam(game_id_, &param), kSuccess);
  std::string line = param.c_str();
  // The switch with its equals sign is 18 characters long, so adding 18 gives the first digit, and
  // stoul stops at the first character that is not one.
  uint32_t pipe_id = static_cast<uint32_t>(
      std::stoul(line.substr(line.find("--velk_channel_id=") + 18)));
  VelkNamedPipe server(pipe_id, 1);
  ASSERT_TRUE(server.Initialize());
  // Waits for data and then reads a single package. The callers check the pointer before using it,
  // since there may be nothing to read.
  auto receive = [&server] {
    testing::WaitUntil([&] { return server.HasReceivedData(); });
    return server.ReadData();
  };
  // The initialize information is the first package on the server's pipe and must be read before
  // the download reply can be.
  std::unique_ptr<VelkGameMessage> info = receive();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->game_server_initialize_info().service_policy_info(),
            "{\"p\":2}");

  VelkGameMessage progress;
  progress.set_cmd(velk_game_protocol::VELK_XG_DOWNLOAD_PROGRESS);
  auto* sub = progress.mutable_download_progress();
  sub->set_game_id(game_id_);
  sub->set_task_id(3);
  sub->set_downloaded_bytes(5);
  sub->set_total_bytes(9);
  SendFromPlatform(progress);
  std::unique_ptr<VelkGameMessage> relayed = receive();
  ASSERT_NE(relayed, nullptr);
  // Compares the serialised bytes, so a field that was changed, lost or added on the way would
  // show.
  EXPECT_EQ(relayed->SerializeAsString(), progress.SerializeAsString());
  // The pipe manager is shared by the process; closing its pipes and this end leaves nothing open
  // for the next test.
  NamedPipeMgr::Instance().Finalize();
  server.Finalize();
}

// Collects the DLC id of each event. The cast is unchecked, so register it for
// kVelkEventDlcUninstallFinished alone.
class UninstallRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase* event) override {
    dlc_ids.push_back(
        static_cast<velk_event::DlcUninstallFinished*>(event)->dlc_id.id);
  }
  std::vector<uint64_t> dlc_ids;
};

// A list with a single installed DLC, enough for the helper to be asked about that id.
VelkGameMessage DlcList(uint64_t game_id, uint64_t dlc_id) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_DLC_INFO_LIST);
  message.mutable_dlc_info_list()->set_game_id(game_id);
  auto* info = message.mutable_dlc_info_list()->add_dlc_info();
  info->set_dlc_id(dlc_id);
  info->set_version("1.0.0.0");
  info->set_version_num(1);
  info->set_is_installed(1);
  info->set_install_path("/dlc");
  return message;
}

// A configuration that names the game and nothing else; callers add the field they are interested
// in.
VelkGameMessage GameConfig(uint64_t game_id) {
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_XG_GAME_CONFIG_INFO);
  message.mutable_game_config_info()->set_game_id(game_id);
  return message;
}

// Command 101 starts the fetch of the game credential, under the one the
// initialize information brought, in a game as in a dedicated server.
TEST_F(MediatorUtilitiesTest, GameConfigurationFetchesTheGameCredential) {
  // The service endpoint keeps the address of the process's first start-up
  // information for good, and every other test's is a closed port.
  if (service::IsServiceStarted()) {
    GTEST_SKIP() << "needs a process of its own (CTest gives it one): the "
                    "service endpoint was started by an earlier test";
  }
  constexpr uint64_t kXkqId = 5001;
  // The ticket is issued for the same account and player that the initialize information names
  // below, so that the backend knows who is calling.
  backend_->IssuePlatformTicket(kXkqId, 77);
  sandbox::IssuedGameCredential issued =
      backend_->IssueGameCredential(77, game_id_);
  VelkGameMessage info = InitInfo(game_id_, "player");
  info.mutable_initialize_info()->set_velk_ip("localhost");
  info.mutable_initialize_info()->set_velk_port(backend_->port());
  info.mutable_initialize_info()->set_xkq_id(kXkqId);
  // Copies every part of the credential the backend has just issued. With made-up values the
  // backend could not match the request to a credential of its own.
  auto* authority =
      info.mutable_initialize_info()->mutable_game_authority_info();
  authority->set_game_id(game_id_);
  authority->set_velk_id(77);
  auto* credential = authority->mutable_game_credential();
  credential->set_game_id(game_id_);
  credential->set_velk_id(77);
  credential->set_key_id(issued.key_id);
  credential->set_session_key(issued.session_key);
  credential->set_encrypted_game_ticket(issued.encrypted_ticket);
  credential->set_server_random(issued.server_random);
  // The order matters: the configuration starts the fetch, and the fetch uses the credential from
  // this message.
  SendFromPlatform(info);
  SendFromPlatform(GameConfig(game_id_));
  bool fetched = false;
  // The fetch runs on a pool thread, so the test polls: at most 500 rounds of 10 ms, about five
  // seconds.
  for (int i = 0; i < 500 && !fetched; ++i) {
    for (const auto& call : backend_->Calls()) {
      fetched |= call.method == "AppStoreServer.QueryUserGame";
    }
    if (!fetched) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fetched);
  // The fetch ends by storing the credential the backend issued next; the
  // pool task must be done before the test's backend and the process go.
  bool stored = false;
  // Skipped when no call was seen, so a failure does not cost a second wait.
  for (int i = 0; i < 500 && fetched && !stored; ++i) {
    AppstoreInfo::GameAuthorityInfo held;
    // The backend's next credential has a key id one higher than the issued one. Finding it in the
    // store shows that the answer was applied, not just requested.
    stored =
        AppstoreInfo::Instance().GetGameAuthorityInfo(game_id_, &held) == 0 &&
        held.game_credential.key_id == issued.key_id + 1;
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(stored);
}

// The configuration is what sets up the DLC helper for this game, so it is sent before the list.
// MediatorDlcTest below shows the opposite case, where the list is ignored.
TEST_F(MediatorPimplTest, DlcCommandsReachTheDlcHelperSetUpByTheConfiguration) {
  SendFromPlatform(InitInfo(game_id_, "player"));
  SendFromPlatform(GameConfig(game_id_));
  VelkDlcHelper& helper = VelkDlcHelper::GetInstance();
  SendFromPlatform(DlcList(game_id_, 77));
  VelkDlcStateInfo held;
  ASSERT_TRUE(helper.GetDlcInfoById(77, &held));
  EXPECT_EQ(held.game_id, game_id_);
  // An answer counts only for a removal the game asked for.
  helper.SetPipeHook({[](uint32_t) { return true; },
                      [](uint32_t, const VelkGameMessage&) { return true; }});
  // Works without a platform because both hooks set just above report success.
  ASSERT_TRUE(helper.AsyncRemoveDlc(77, "mine"));
  UninstallRecorder recorder;
  CallbackMgr::Instance().AddCallback(kVelkEventDlcUninstallFinished,
                                      &recorder);
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT);
  answer.mutable_uninstall_dlc_result()->set_game_id(game_id_);
  answer.mutable_uninstall_dlc_result()->set_dlc_id(77);
  SendFromPlatform(answer);
  CallbackMgr::Instance().RemoveCallback(kVelkEventDlcUninstallFinished,
                                         &recorder);
  EXPECT_EQ(recorder.dlc_ids, std::vector<uint64_t>{77});
}

// Collects the ids of all events in one list, so a test sees what was delivered in total, not how
// it was split over events.
class SubscriptionRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t, EventBase* event) override {
    auto* result =
        static_cast<velk_event::AsyncSubscribeSpaceWorksResult*>(event);
    for (uint32_t i = 0; i < result->success_ids.size(); ++i) {
      ids.push_back(result->success_ids.Item(i).id);
    }
  }
  std::vector<uint64_t> ids;
};

TEST_F(MediatorPimplTest, UserSpaceTakesItsPagesAndSubscriptionNotices) {
  SendFromPlatform(InitInfo(game_id_, "player"));
  VelkGameMessage config = GameConfig(game_id_);
  // Takes two numbers in order: 7 and 9 give /7/work/9 in the check below.
  config.mutable_game_config_info()->set_space_work_detail_page_url(
      "https://pages.test/%I64u/work/%I64u");
  SendFromPlatform(config);
  UserSpaceBaseHelper& helper = UserSpaceBaseHelper::GetInstance();
  EXPECT_EQ(helper.FormatSpaceWorkDetailPageUrl(7, 9),
            "https://pages.test/7/work/9");
  SubscriptionRecorder recorder;
  CallbackMgr::Instance().AddCallback(kVelkEventUserSpaceSubscribeResult,
                                      &recorder);
  VelkGameMessage notice;
  notice.set_cmd(velk_game_protocol::VELK_XG_SW_SUBSCRIPTION_NOTIFY);
  auto* sub = notice.mutable_sw_subscription_notify();
  sub->set_game_id(game_id_);
  sub->set_velk_id(77);
  sub->add_subscribed_sw_ids(31);
  SendFromPlatform(notice);
  sub->set_velk_id(78);  // another player's
  // Overwrites the first entry of the reused message, so the second notice holds 32 alone and not
  // 31 again.
  sub->set_subscribed_sw_ids(0, 32);
  SendFromPlatform(notice);
  CallbackMgr::Instance().RemoveCallback(kVelkEventUserSpaceSubscribeResult,
                                         &recorder);
  // The notice for player 78 is dropped because the initialize information named player 77.
  EXPECT_EQ(recorder.ids, std::vector<uint64_t>{31});
}

// Prepares its own mediator without the fixture: as app type 2 it takes its pipe id from the
// command line.
TEST(MediatorDlcTest, DedicatedServerLeavesTheDlcHelperAlone) {
  // Starts from 950000 where the fixture starts from 900000, so an earlier test in the same
  // process has not set up the helper for this game.
  uint64_t game = 950000 + static_cast<uint64_t>(getpid());
  // Process 123456 gives channel 1600023456.
  uint32_t channel = 1600000000u + static_cast<uint32_t>(getpid() % 100000);
  auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
  mediator->SetHandshakeRounds(1);
  // Named variables, because argv needs writable characters that last through the call.
  std::string arg0 = "server", type = "--velk_app_type=2",
              id = "--velk_channel_id=" + std::to_string(channel);
  char* argv[] = {arg0.data(), type.data(), id.data()};
  mediator->PrepareEnvironment(game, 3, argv);
  // Checked first, because with another pipe id the configuration below would be dropped and the
  // final check would hold for the wrong reason.
  ASSERT_EQ(mediator->platform_pipe_id(), channel);
  VelkGameMessage config = GameConfig(game);
  mediator->OnReceivePlatformPackage(channel, &config);
  // Without Init for this game, its list is not the helper's.
  VelkGameMessage list = DlcList(game, 88);
  // Given to the helper directly, so a refusal comes from the helper and not from the mediator's
  // dispatch.
  VelkDlcHelper::GetInstance().ReceivePackageFromPlatform(&list);
  VelkDlcStateInfo held;
  EXPECT_FALSE(VelkDlcHelper::GetInstance().GetDlcInfoById(88, &held));
}

// A missing channel and channel 0 are refused alike; the tool-mode row shows that the channel is
// asked of a server and not of every program.
TEST(MediatorCommandLineTest, GameServerNeedsItsChannel) {
  struct Case {
    std::vector<std::string> args;
    bool ready;  // the set-up gets as far as the pipe
  } kCases[] = {
      {{"server", "--velk_app_type=2"}, false},
      {{"server", "--velk_app_type=2", "--velk_channel_id=0"}, false},
      // A tool mode without a file needs no pipe and succeeds at once.
      {{"tool", "--velk_tool_mode"}, true},
  };
  for (const Case& c : kCases) {
    auto mediator = std::make_shared<VelkGameMediator::Pimpl>();
    mediator->SetHandshakeRounds(1);
    std::vector<char*> argv;
    // A copy, since the rows are const here and argv needs pointers to writable characters.
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) argv.push_back(arg.data());
    EXPECT_EQ(mediator->PrepareEnvironment(
                  4242, static_cast<int32_t>(argv.size()), argv.data()),
              c.ready)
        << args.back();
    if (c.ready) {
      // Prepared is not the same as initialised: without initialize information the start still
      // fails.
      EXPECT_FALSE(mediator->VelkInitialize());
    }
  }
}

// The tool-mode file is one serialised initialize information.
class ToolModeTest : public MediatorPimplTest {
 protected:
  // Writes the inner initialize information and not the whole command around it. The temporary
  // stream is closed at the end of the statement, so the file is complete when the path is
  // returned.
  std::string WriteInfo(const std::string& name, uint64_t game_id) {
    std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        << InitInfo(game_id, "tool").initialize_info().SerializeAsString();
    return path;
  }
};

// All rows use one mediator. The good file comes last, so the rows before it are tried while
// nothing has been applied yet.
TEST_F(ToolModeTest, ReadsOnlyRegularFilesOfTheUser) {
  std::string good = WriteInfo("good.bin", game_id_);
  std::string garbage = (dir_ / "garbage.bin").string();
  std::ofstream(garbage, std::ios::binary) << "not an initialize info";
  std::string link = (dir_ / "link.bin").string();
  // The target is itself a valid file, so the link can be refused for no other reason than being a
  // link.
  fs::create_symlink(WriteInfo("target.bin", game_id_), link);
  struct Case {
    std::string path;
    bool accepted;
    bool kept;
  } kCases[] = {
      {(dir_ / "missing.bin").string(), false, false},
      {dir_.string(), false, true},  // a folder
      {link, false, true},           // a link is not followed
      {garbage, false, true},        // kept when it does not parse
      {good, true, false},           // deleted once applied
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(mediator_->InitToolMode(c.path), c.accepted) << c.path;
    // symlink_status looks at the path itself, so for the link row this asks whether the link is
    // still there, not its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.kept) << c.path;
  }
  EXPECT_TRUE(mediator_->init_info_received());
}

// Writes down the id, player and game from the event base. This event fills them in, unlike the
// popup answers, whose base keeps its defaults.
class AssetsChangedRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    seen.push_back(std::to_string(event_id) + " " +
                   std::to_string(event->velk_id.get_id()) + " " +
                   std::to_string(event->game_id.get_id()));
  }
  std::vector<std::string> seen;
};

// Of three pushes one counts: type 8 for this player. The same type for player 4378 and type 7 for
// this player must both stay silent.
TEST_F(MediatorPimplTest, AssetsNoticeOfThePlayerBecomesOneEvent) {
  constexpr uint64_t kPlayer = 4377;
  // Sets the two values the notice is compared with directly in the store, without sending an
  // initialize information.
  CommonInfo::Instance().SetLongValue(common_info_key::kGameId, game_id_);
  CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, kPlayer);
  AssetsChangedRecorder recorder;
  CallbackMgr::Instance().AddCallback(kVelkEventAssetsAssetsChanged, &recorder);
  // The notice is serialised on its own and travels as bytes inside the push message, whose type
  // tells the mediator how to read them.
  auto push = [](uint32_t type, uint64_t game, uint64_t user) {
    VelkGameMessage message;
    message.set_cmd(velk_game_protocol::VELK_XG_SEND_PUSH_MESSAGE);
    message.mutable_push_message()->set_type(type);
    AssetsUpdateNotify notice;
    notice.set_game_id(game);
    notice.set_velk_id(user);
    message.mutable_push_message()->set_msg(notice.SerializeAsString());
    return message;
  };
  SendFromPlatform(push(8, game_id_, kPlayer));
  SendFromPlatform(push(8, game_id_, kPlayer + 1));
  SendFromPlatform(push(7, game_id_, kPlayer));
  // One more pass, so that an event still waiting would be handed out and make the comparison
  // below fail.
  CallbackMgr::Instance().PeekEvents();
  EXPECT_EQ(recorder.seen,
            std::vector<std::string>{"7015 " + std::to_string(kPlayer) + " " +
                                     std::to_string(game_id_)});
  CallbackMgr::Instance().RemoveCallback(kVelkEventAssetsAssetsChanged,
                                         &recorder);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// Keeps the group ids of each answer as strings of its own, independent of the event's lifetime.
class GroupsRecorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t /*event_id*/, EventBase* event) override {
    auto* answer = static_cast<velk_event::VelkQueryGroupsInfoResult*>(event);
    for (uint32_t i = 0; i < answer->group_ids.size(); ++i) {
      seen.push_back(answer->group_ids.Item(i).c_str());
    }
  }
  std::vector<std::string> seen;
};

TEST_F(MediatorPimplTest, ZoneAndGroupCommandsReachTheirHelpers) {
  VelkGameMessage init = InitInfo(game_id_, "zones");
  // The selected zone is a number here, while the zone tree below gives its ids as text; both mean
  // zone 31.
  init.mutable_initialize_info()->set_zoon_id(31);
  SendFromPlatform(init);
  EXPECT_EQ(VelkZoneServerHelper::Instance().GetPlayerSelectedZoneID().id, 31u);

  VelkGameMessage tree;
  tree.set_cmd(velk_game_protocol::VELK_XG_ZONE_SERVER_INFO);
  tree.mutable_send_zone_info()->set_game_id(game_id_);
  auto* root = tree.mutable_send_zone_info()->mutable_zone_info();
  root->set_velk_zone_id("0");
  // Zone 31 is a child of the root, so opening it shows that the helper looks below the top level.
  root->add_velk_zones()->set_velk_zone_id("31");
  SendFromPlatform(tree);
  // Begins as a failure, so that kSuccess below can only have been written by the call.
  VelkResult result = kFailure;
  IVelkZoneServer* zone =
      VelkZoneServerHelper::Instance().OpenZoneServer(VelkZoneID(31), &result);
  EXPECT_EQ(result, kSuccess);
  ASSERT_NE(zone, nullptr);
  // The opened zone is the caller's to give back.
  zone->Release();

  GroupsRecorder groups;
  CallbackMgr::Instance().AddCallback(kVelkEventGroupChatQueryGroupsInfoResult,
                                      &groups);
  VelkGameMessage answer;
  answer.set_cmd(velk_game_protocol::VELK_XG_QUERY_GROUP_INFO_RESPONSE);
  answer.mutable_query_group_info_response()->set_game_id(game_id_);
  answer.mutable_query_group_info_response()->add_group_info()->set_group_id(
      "mediated");
  SendFromPlatform(answer);
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventGroupChatQueryGroupsInfoResult, &groups);
  EXPECT_EQ(groups.seen, std::vector<std::string>{"mediated"});
}

// The subscription address of the game configuration reaches the
// query-protocol manager, which then downloads the list from there.
TEST_F(MediatorUtilitiesTest, GameConfigurationNamesTheSubscriptionAddress) {
  const std::string path =
      "/accumulate_count/fcg-bin/query_subitem_list.fcg?xkqid=7701&item=3";
  // Makes item 31 a subscription of account 7701, the account named in the address above.
  backend_->SeedSubscriptions(7701, "31");
  VelkGameMessage config = GameConfig(game_id_);
  config.mutable_game_config_info()->set_query_subscribe_state_url(
      "https://localhost:" + std::to_string(backend_->port()) + path);
  SendFromPlatform(config);
  // A configuration without the address keeps the one given.
  SendFromPlatform(GameConfig(game_id_));
  bool subscribed = false;
  // The list is downloaded during this call, so the answer can be checked at once.
  EXPECT_EQ(QueryProtocolMgr::Instance().SyncQuerySubscribeWishPlayState(
                31, &subscribed),
            kSuccess);
  EXPECT_TRUE(subscribed);
  int queries = 0;
  for (const auto& r : backend_->Requests()) {
    // The manager appends a timestamp that differs from run to run, so the path is compared by its
    // beginning; rfind with position 0 tests for exactly that.
    queries += r.path.rfind(path + "&timestamp=", 0) == 0;
  }
  EXPECT_EQ(queries, 1);
}

}  // namespace
}  // namespace velk
