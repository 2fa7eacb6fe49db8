/*
 * Drives VelkGame over a Pimpl whose tick, pipe, task posting and subscribe query are lambdas of
 * the test fixture, so time moves only when a test adds to tick_ and sent messages land in a
 * vector. Ids, the install folder and the online state still go through process-wide singletons,
 * which the fixture fills before it builds the Pimpl. The exit tests at the end use the real pool
 * and singletons instead, and run each case in a child process because every case ends in exit().
 */
#include "sdk/modules/velk_sdk_game/game/velk_game.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk_game/game/velk_game_pimpl.h"

namespace velk {
namespace {

using velk_game_protocol::VelkGameMessage;

constexpr uint64_t kGame = 2100;
// The pipe id is 1500000000 plus the game id: 1500000000 + 2100 = 1500002100. The fake
// pipe_available answers true for this id only, so a successful send also proves that the right
// pipe was asked for.
constexpr uint32_t kGamePipe = 1500002100u;

// Each test gets a new Pimpl and a new temporary folder, but CommonInfo and VelkSDKGlobal are
// shared by the whole process, so whatever a test changes there has to be set again in SetUp or
// TearDown.
class VelkGameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, kGame);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, 77);
    VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/velk-game-XXXXXX";
    folder_ = mkdtemp(tmpl);
    CommonInfo::Instance().SetWStringValue(common_info_key::kGameInstallPath,
                                           Utf8ToWide(folder_));
    VelkGame::Pimpl::Outside outside;
    outside.tick = [this] { return tick_; };
    outside.pipe_available = [this](uint32_t id) {
      return pipe_up_ && id == kGamePipe;
    };
    // The message is recorded before the answer is given, so with send_ok_ false a test sees both
    // the attempt in sent_ and the failure it returns.
    outside.send = [this](uint32_t, const VelkGameMessage& message) {
      sent_.push_back(message);
      return send_ok_;
    };
    // The task runs inside the call that posts it, so the subscribe query has finished by the time
    // the tested method returns and no test has to wait.
    outside.post = [](std::function<void()> task) { task(); };
    // The flag is true only for kGame, so a subscribed result also shows that the query was made
    // with the game id from CommonInfo.
    outside.query_subscribe = [](uint64_t game_id, bool* subscribed) {
      *subscribed = game_id == kGame;
      return 0;
    };
    outside.playing_state_changed = [this](uint32_t s) { told_ = s; };
    pimpl_ = std::make_shared<VelkGame::Pimpl>(outside);
    game_ = std::make_unique<VelkGame>(pimpl_);
  }
  void TearDown() override {
    // Some tests end in the offline state; since that state outlives the fixture, it is put back
    // here for whatever runs next in the process.
    VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
    std::filesystem::remove_all(folder_);
  }
  void WriteBranchFile(const std::string& text) {
    std::ofstream(folder_ + "/lumora_game_identify_ext.json") << text;
  }

  // Milliseconds. The Pimpl is built at 50000, and tests move the clock by adding to this field,
  // which the tick lambda reads anew at each call.
  uint32_t tick_ = 50000;
  bool pipe_up_ = true;
  bool send_ok_ = true;
  uint32_t told_ = 0;
  std::vector<VelkGameMessage> sent_;
  std::string folder_;
  // Declared after the fields that the Outside lambdas reach through `this`, so it is destroyed
  // before them and a call during its destruction would still find them alive.
  std::shared_ptr<VelkGame::Pimpl> pimpl_;
  std::unique_ptr<VelkGame> game_;
};

TEST_F(VelkGameTest, IdFolderAndLanguages) {
  EXPECT_EQ(game_->GetGameID().id, kGame);
  VelkString path;
  EXPECT_EQ(game_->GetGameInstallPath(&path), kSuccess);
  EXPECT_STREQ(path.c_str(), folder_.c_str());
  EXPECT_EQ(game_->GetGameInstallPath(nullptr), kErrorInvalidParam);

  VelkString code;
  EXPECT_EQ(game_->GetPlayerSelectedLanguageCode(&code), kSuccess);
  EXPECT_STREQ(code.c_str(), "zh_CN");
  VelkArray<VelkString> codes;
  // The array starts with two entries to show that the call appends: they stay, and the language
  // code becomes the third, at index 2.
  codes.push_back(VelkString("en_US"));
  codes.push_back(VelkString("ja_JP"));
  EXPECT_EQ(game_->GetGameSupportedLanguageCodes(&codes), kSuccess);
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_STREQ(codes.Item(2).c_str(), "zh_CN");
}

TEST_F(VelkGameTest, GameStateAcceptsOneAndTwoOnly) {
  // Starts at -1, which is no expected answer, so reading 0 proves that the getter wrote to it.
  EnumVelkGamePlayingState state = -1;
  EXPECT_EQ(game_->GetGameState(&state), kSuccess);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(game_->SetGameState(2), kSuccess);
  EXPECT_EQ(game_->SetGameState(3), kFailure);
  EXPECT_EQ(game_->SetGameState(0), kFailure);
  // The refused 3 and 0 came after the accepted 2, so reading 2 shows that a refused state leaves
  // the stored one alone.
  game_->GetGameState(&state);
  EXPECT_EQ(state, 2);
}

TEST_F(VelkGameTest, DefinedPlayingStateRangeAndCommand1038) {
  struct Case {
    uint32_t state;
    VelkResult result;
    // The state plus the offset of 1000000: 100 goes out as 1000100, and the upper limit
    // 2146483648 as 2147483648, which still fits in 32 unsigned bits.
    uint32_t carried;  // 0: nothing sent
  } cases[] = {
      {99, kErrorInvalidParam, 0},
      {100, kSuccess, 1000100},
      {2146483648u, kSuccess, 2147483648u},
      {2146483649u, kErrorInvalidParam, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // sent_ gathers messages for the whole test, so it is emptied per row to make the count below
    // belong to this state alone.
    sent_.clear();
    EXPECT_EQ(game_->SetGameDefineGamePlayingState(c.state), c.result);
    if (c.carried == 0) {
      EXPECT_TRUE(sent_.empty());
      continue;
    }
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].cmd(),
              velk_game_protocol::VELK_GX_SET_GAME_DEFINE_GAME_PLAYINT_STATE);
    EXPECT_EQ(sent_[0].game_define_game_playing_state().game_id(), kGame);
    EXPECT_EQ(sent_[0].game_define_game_playing_state().game_playing_state(),
              c.carried);
    // The listener is told the state as the game gave it, without the offset that the pipe message
    // carries.
    EXPECT_EQ(told_, c.state);
  }
  // The last row, 2146483649, was refused, so the value still stored is the one from the row
  // before it.
  uint32_t stored = 0;
  game_->GetGameDefineGamePlayingState(&stored);
  EXPECT_EQ(stored, 2146483648u);
  VelkArray<VelkGameDefineGamePlayingState> states;
  EXPECT_EQ(game_->RegisterGameDefineGamePlayingState(states), kFailure);
}

TEST_F(VelkGameTest, PipeTroubleAnswersOneButKeepsTheState) {
  pipe_up_ = false;
  // The state is stored although the call fails: 500 is read back at the end of the test, so
  // kFailure here speaks of the delivery and not of the local value.
  EXPECT_EQ(game_->SetGameDefineGamePlayingState(500), kFailure);
  EXPECT_EQ(game_->ReportGameContentDamaged(3), kFailure);
  // With the pipe down, send is not called at all; availability is asked first.
  EXPECT_TRUE(sent_.empty());
  pipe_up_ = true;
  send_ok_ = false;
  EXPECT_EQ(game_->ReportGameContentDamaged(3), kFailure);
  uint32_t stored = 0;
  game_->GetGameDefineGamePlayingState(&stored);
  EXPECT_EQ(stored, 500u);
}

TEST_F(VelkGameTest, DamagedContentGoesOutAsCommand1032) {
  EXPECT_EQ(game_->ReportGameContentDamaged(7), kSuccess);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].cmd(),
            velk_game_protocol::VELK_GX_REPORT_GAME_CONTENT_DAMAGED);
  EXPECT_EQ(sent_[0].report_game_content_damaged().game_id(), kGame);
  EXPECT_EQ(sent_[0].report_game_content_damaged().flag(), 7u);
}

TEST_F(VelkGameTest, BranchFileCases) {
  // The file nests JSON in JSON: "content" is a string that has to be parsed a second time, which
  // is why the rows break the outer text and the inner text separately. In the last row a boolean
  // comes through as the text "true", while the number 5 neither becomes "5" nor leaves "old" in
  // place.
  struct Case {
    const char* name;
    const char* text;  // null: no file
    VelkResult result;
    const char* branch_name;
    const char* build_number;
  } cases[] = {
      {"no file", nullptr, kFailure, "old", "old"},
      {"not json", "{broken", kFailure, "old", "old"},
      {"no content", R"({"other": 1})", kFailure, "old", "old"},
      {"content not json", R"({"content": "nope"})", kFailure, "old", "old"},
      {"outer not an object", R"([1, 2])", kFailure, "old", "old"},
      {"all members",
       R"({"content": "{\"branch_name\":\"beta\",\"branch_type\":\"t\",)"
       R"(\"branch_id\":\"9\",\"build_number\":\"1234\"}"})",
       kSuccess, "beta", "1234"},
      {"missing build number", R"({"content": "{\"branch_name\":\"beta\"}"})",
       kSuccess, "beta", "old"},
      {"kinds of members",
       R"({"content": "{\"branch_name\":true,\"build_number\":5}"})", kSuccess,
       "true", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous row wrote, so a row without text really runs without a file.
    // Removing a file that is not there is no error.
    std::filesystem::remove(folder_ + "/lumora_game_identify_ext.json");
    if (c.text != nullptr) WriteBranchFile(c.text);
    VelkBranchInfo info;
    // "old" marks members that the call did not touch: a failed read must leave both, and a
    // successful one leaves those that the file lacks.
    info.branch_name = "old";
    info.build_number = "old";
    EXPECT_EQ(game_->GetCurrentBranchInfo(&info), c.result);
    EXPECT_STREQ(info.branch_name.c_str(), c.branch_name);
    EXPECT_STREQ(info.build_number.c_str(), c.build_number);
  }
  EXPECT_EQ(game_->GetCurrentBranchInfo(nullptr), kErrorInvalidParam);
}

TEST_F(VelkGameTest, BuildNumberIsEmptyWhenTheFileLacksIt) {
  WriteBranchFile(R"({"content": "{\"branch_name\":\"beta\"}"})");
  // Unlike GetCurrentBranchInfo, which leaves a missing member as it was, this call replaces the
  // caller's old text even when the file has no build number.
  VelkString build("stale");
  EXPECT_EQ(game_->GetBranchBuildNumber(&build), kSuccess);
  EXPECT_STREQ(build.c_str(), "");
  EXPECT_EQ(game_->GetBranchBuildNumber(nullptr), kErrorInvalidParam);
}

TEST_F(VelkGameTest, CountingIsRefusedOffline) {
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(game_->StartGameTimeCounting("k"), kResultOfflineMode);
  // "k" was never started, yet the answer is offline mode and not an unknown key, so the state is
  // checked before the key is looked up.
  EXPECT_EQ(game_->EndGameTimeCounting("k"), kResultOfflineMode);
  std::vector<GameTimeCountingRecord> records;
  // Listing still works offline; its empty result shows that the refused start left no counter
  // behind.
  ASSERT_TRUE(game_->GetCountingKeyList(&records));
  EXPECT_TRUE(records.empty());
}

TEST_F(VelkGameTest, CountingUsesTheSystemTick) {
  EXPECT_EQ(game_->StartGameTimeCounting("level"), kSuccess);
  EXPECT_EQ(game_->StartGameTimeCounting("level"), kResultCountingKeyRunning);
  EXPECT_EQ(game_->EndGameTimeCounting("boss"), kResultCountingKeyUnknown);
  tick_ += 4500;
  std::vector<GameTimeCountingSlice> slices = game_->TakeCountingTime();
  // One slice only: the second start of "level" and the end of the unknown "boss" added no
  // counter. Of the 4500 ms that passed, 4000 are taken, since time is handed out in whole
  // seconds.
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(slices[0].taken_ms, 4000u);
}

// Keeps the fields of the last event for checks after delivery. The cast does not look at the
// event id, so a Recorder may be registered only for the subscribe result event.
class Recorder : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t event_id, EventBase* event) override {
    ids.push_back(event_id);
    auto* result =
        static_cast<velk_event::QuerySubscribeWishPlayStateResult*>(event);
    subscribed = result->is_subscribed;
    user_data = result->user_data.c_str();
    velk_id = result->velk_id.id;
  }
  std::vector<int32_t> ids;
  bool subscribed = false;
  std::string user_data;
  uint64_t velk_id = 0;
};

TEST_F(VelkGameTest, SubscribeQueryDeliversEvent20001OnlineOnly) {
  Recorder recorder;
  CallbackMgr::Instance().AddCallback(
      kVelkEventAppQuerySubscribeWishPlayStateResult, &recorder);
  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOffline);
  EXPECT_EQ(game_->AsyncQuerySubscribeWishPlayState("u1"), kResultOfflineMode);
  // Events are delivered by PeekEvents, so it is pumped here too; otherwise the empty list would
  // not prove that the offline call queued nothing.
  CallbackMgr::Instance().PeekEvents();
  EXPECT_TRUE(recorder.ids.empty());

  VelkSDKGlobal::Instance().SetPlatformSystemState(kPlatformStateOnline);
  EXPECT_EQ(game_->AsyncQuerySubscribeWishPlayState("u2"), kSuccess);
  CallbackMgr::Instance().PeekEvents();
  ASSERT_EQ(recorder.ids.size(), 1u);
  EXPECT_TRUE(recorder.subscribed);
  EXPECT_EQ(recorder.user_data, "u2");
  EXPECT_EQ(recorder.velk_id, 77u);
  // The recorder lives on this stack frame while CallbackMgr lives on, so the pointer has to be
  // taken out before the test returns.
  CallbackMgr::Instance().RemoveCallback(
      kVelkEventAppQuerySubscribeWishPlayStateResult, &recorder);
}

TEST_F(VelkGameTest, IdleTimesFollowTheWindowMessages) {
  // Right after creation: the seconds since the object came to be.
  tick_ += 3000;
  EXPECT_EQ(game_->GetTimeCountSinceLastMouseMoved(), 3u);
  EXPECT_EQ(game_->GetTimeCountSinceGameActivated(), 3u);
  game_->HandleWindowMessage(0x0200, 0, 0);  // mouse move
  tick_ += 2000;
  EXPECT_EQ(game_->GetTimeCountSinceLastMouseMoved(), 2u);

  struct Case {
    uint32_t message;
    uintptr_t wparam;
    bool activates;
  } cases[] = {
      {0x001C, 1, true},       {0x001C, 0, false}, {0x0112, 0xF120, true},
      {0x0112, 0xF060, false}, {0x0006, 1, true},  {0x0006, 0x10002, true},
      {0x0006, 0, false},      {0x0100, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Read before the clock moves, so each row stands alone: the first starts at 5 and drops to 0
    // on activation, the second starts at 0 and ends at 1 because its message does not activate.
    uint32_t before = game_->GetTimeCountSinceGameActivated();
    tick_ += 1000;
    game_->HandleWindowMessage(c.message, c.wparam, 0);
    EXPECT_EQ(game_->GetTimeCountSinceGameActivated(),
              c.activates ? 0u : before + 1);
  }
}

// Without a Pimpl, each call checked here answers with a zero, a failure or an empty list instead
// of reaching through the null pointer.
TEST(VelkGameNoImplTest, NeutralAnswers) {
  VelkGame game(nullptr);
  VelkString text;
  EXPECT_EQ(game.GetGameID().id, 0u);
  EXPECT_EQ(game.GetGameInstallPath(&text), kFailure);
  EXPECT_EQ(game.StartGameTimeCounting("k"), kFailure);
  EXPECT_EQ(game.GetTimeCountSinceLastMouseMoved(), 0u);
  std::vector<GameTimeCountingRecord> records;
  EXPECT_FALSE(game.GetCountingKeyList(&records));
  EXPECT_TRUE(game.TakeCountingTime().empty());
}

// How a process ends while a pool task still works on the SDK's singletons.
// kSignalHandlerInPost: the handler runs while the game thread's post is
// starting the pool's first worker, the workers' start lock held.
enum class ExitFrom { kMain, kSignalHandler, kTask, kSignalHandlerInPost };

// In a process of its own: the pool starts first, then the singleton the
// task reaches, as a game's start-up orders them (the pool is made by the
// first post, the game object by a step after it); the task calls it until
// the exit stops the pool, and once more, as a heartbeat settles its
// counters after its call returns. Ends by exit(0) from `from`.
[[noreturn]] void ExitWhileTaskTouches(void (*touch)(), ExitFrom from) {
  // Statics, so that the lambdas below can use them without capturing, and so that they stay valid
  // while the task keeps running during the exit.
  static std::atomic<bool> started{false};
  static void (*touched)() = nullptr;
  static std::thread::id game_thread;
  touched = touch;
  game_thread = std::this_thread::get_id();
  Async_task_mgr& pool = Async_task_mgr::Instance();
  if (from == ExitFrom::kSignalHandlerInPost) {
    touch();
    std::signal(SIGTERM, [](int) { std::exit(0); });
    // The signal is raised only on the game thread. std::raise runs the handler on the calling
    // thread, so exit() starts in the middle of AsyncPostTask.
    SetWorkerStartHookForTesting([] {
      if (std::this_thread::get_id() == game_thread) std::raise(SIGTERM);
    });
    // The first post starts the first worker on this thread.
    AsyncPostTask(
        [stop = pool.StopFlag()] {
          while (!stop->load()) touched();
          touched();
        },
        nullptr);
    std::abort();  // the handler has exited
  }
  // An empty task brings up the pool's worker before touch() creates the singleton, which gives
  // the start-up order described above.
  AsyncPostTask([] {}, nullptr);
  touch();
  const std::atomic<bool>* stop = pool.StopFlag();
  AsyncPostTask(
      [stop, from] {
        // The main thread waits for this flag, so the exit begins only once the task is running.
        started.store(true);
        if (from == ExitFrom::kTask) std::exit(0);
        while (!stop->load()) touched();
        touched();
      },
      nullptr);
  while (!started.load()) std::this_thread::yield();
  if (from == ExitFrom::kSignalHandler) {
    // What a launcher's SIGTERM meets in a game whose handler exits.
    std::signal(SIGTERM, [](int) { std::exit(0); });
    std::raise(SIGTERM);
  }
  if (from == ExitFrom::kTask) {
    // Keeps the main thread from reaching the exit(0) below, so that the process can end only
    // through the task's own call.
    for (;;) std::this_thread::yield();
  }
  std::exit(0);
}

// The singletons a pool task reaches at exit (the heartbeat's counters, the
// stores every call reads, the pipes the QoS at quit goes through) are still
// whole after the process began to exit, from main, from a signal handler
// and from a pool task; the exit ends with its own code and does not hang.
TEST(VelkGameExitTest, TaskInFlightAtExitMeetsLiveSingletons) {
  // The "threadsafe" style runs the test binary anew for each child instead of continuing from a
  // plain fork, so every case starts with fresh singletons and no leftover pool threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    void (*touch)();
  } kCases[] = {
      {"game counters", [] { VelkGame::Instance().TakeCountingTime(); }},
      {"common info",
       [] {
         CommonInfo::Instance().GetStringValue(common_info_key::kNickName);
       }},
      {"sdk globals", [] { VelkSDKGlobal::Instance().IsOfflineMode(); }},
      {"pipes", [] { NamedPipeMgr::Instance().IsPipeAvailable(1); }},
  };
  for (const Case& c : kCases) {
    for (ExitFrom from : {ExitFrom::kMain, ExitFrom::kSignalHandler,
                          ExitFrom::kTask, ExitFrom::kSignalHandlerInPost}) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", exit from " << static_cast<int>(from));
      // exit() in a signal handler is the game's own unsafe call, which a
      // thread-sanitized child would report as such; what is looked for
      // there is an exit that neither hangs nor meets freed state.
      const char* options = std::getenv("TSAN_OPTIONS");
      // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
      const std::string kept = options != nullptr ? options : "";
      if (from == ExitFrom::kSignalHandler ||
          from == ExitFrom::kSignalHandlerInPost) {
        setenv("TSAN_OPTIONS", (kept + " report_signal_unsafe=0").c_str(), 1);
      }
      EXPECT_EXIT(ExitWhileTaskTouches(c.touch, from),
                  ::testing::ExitedWithCode(0), "");
      // Puts the options back, so that the relaxed signal check does not carry over to the next
      // row's exits from main or from a task.
      setenv("TSAN_OPTIONS", kept.c_str(), 1);
    }
  }
}

}  // namespace
}  // namespace velk
