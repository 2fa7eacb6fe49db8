/*
 * Does the work behind the public game object: it answers from CommonInfo and the branch file,
 * sends reports to the platform over the game's pipe, runs the subscribe query on the pool and
 * keeps the play-time counters. The tick, pipe, pool, query and overlay are reached through the
 * functions in Outside, which LibraryOutside binds to the real services. Window messages set two
 * tick stamps, one for activation and one for mouse movement, and the two GetTimeCount methods
 * measure from them. The counter methods add the current tick where it is needed and leave locking
 * to GameTimeCounting.
 */
#include "sdk/modules/velk_sdk_game/game/velk_game_pimpl.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/string_util.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/overlay/platform_route.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk_game/game/branch_file.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;

namespace {

// Windows message numbers and parameter values, spelled out here so that the code builds without
// windows.h.
constexpr uint32_t kWmActivate = 0x0006;
constexpr uint32_t kWmActivateApp = 0x001C;
constexpr uint32_t kWmSysCommand = 0x0112;
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uintptr_t kScRestore = 0xF120;
constexpr uint32_t kWaActive = 1;
constexpr uint32_t kWaClickActive = 2;

// Read anew on each call, so the pipe id and the messages follow the value CommonInfo holds at
// that moment.
uint64_t GameIdNow() {
  return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
}

}  // namespace

using Pimpl = VelkGame::Pimpl;

// CommonInfo, the offline flag and CallbackMgr are not part of Outside; the methods below reach
// them directly, so an Outside with other functions does not replace them.
Pimpl::Outside Pimpl::LibraryOutside() {
  Outside outside;
  outside.tick = [] { return platform::GetTickCount(); };
  outside.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  outside.send = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  outside.post = [](std::function<void()> task) {
    AsyncPostTask(std::move(task), nullptr);
  };
  outside.query_subscribe = [](uint64_t game_id, bool* subscribed) -> int32_t {
    return QueryProtocolMgr::Instance().SyncQuerySubscribeWishPlayState(
        game_id, subscribed);
  };
  outside.playing_state_changed = [](uint32_t state) {
    VelkSDKFloatWindow::GetInstance().SetGameDefineGamePlayingState(state);
  };
  return outside;
}

// Both stamps start at the current tick rather than 0; otherwise the first counts would show the
// time since the tick began instead of the time since this object was made.
Pimpl::Pimpl(Outside outside) : outside_(std::move(outside)) {
  uint32_t now = outside_.tick();
  last_mouse_move_ = now;
  game_active_time_ = now;
  HookGameWindowProc(true);
}

Pimpl::~Pimpl() { HookGameWindowProc(false); }

// Only switches the flag that the two GetTimeCount methods check before they answer. Enabling
// twice does nothing the second time.
void Pimpl::HookGameWindowProc(bool enable) {
  if (enable) {
    if (has_hooked_game_main_window_proc_) return;
    // The thread's messages come through the in-process message queue, which
    // hands them to CallWndProcHookProc and GetMessageHookProc; there is no
    // system hook to install.
    has_hooked_game_main_window_proc_ = true;
    VELK_LOG_TRACE("[VelkGame]HookGameWindowProc, hooked");
    return;
  }
  has_hooked_game_main_window_proc_ = false;
  VELK_LOG_TRACE("[VelkGame]HookGameWindowProc, unhook ok");
}

VelkGameID Pimpl::GetGameID() {
  uint64_t game_id = GameIdNow();
  VELK_LOGF_TRACE("[VelkGame]GetGameID, game_id = [%llu]",
                  static_cast<unsigned long long>(game_id));
  return VelkGameID(game_id);
}

// The shared last step of the methods that report to the platform. `operation` serves only the log
// lines, and both an absent pipe and a failed send come back as kFailure, so the caller can tell
// them apart only in the log.
VelkResult Pimpl::SendToPlatform(const char* operation,
                                 const VelkGameMessage& message) {
  // The pipe is chosen by game id, so the id must be in CommonInfo before anything is sent.
  uint32_t pipe_id = GamePipeIdOf(GameIdNow());
  if (!outside_.pipe_available(pipe_id)) {
    VELK_LOGF_ERROR("[VelkGame]%s, pipe is not available[%u]", operation,
                    pipe_id);
    return kFailure;
  }
  if (!outside_.send(pipe_id, message)) {
    VELK_LOGF_ERROR("[VelkGame]%s, send pipe data failed", operation);
    return kFailure;
  }
  return kSuccess;
}

// The flag is passed on as given, without a range check. kSuccess means the message was handed to
// the pipe, not that the platform acted on it.
VelkResult Pimpl::ReportGameContentDamaged(uint32_t flag) {
  VELK_LOGF_TRACE("[VelkGame]ReportGameContentDamaged, flag = [%u]", flag);
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_REPORT_GAME_CONTENT_DAMAGED);
  auto* report = message.mutable_report_game_content_damaged();
  report->set_game_id(GameIdNow());
  report->set_flag(flag);
  return SendToPlatform("ReportGameContentDamaged", message);
}

VelkResult Pimpl::GetGameInstallPath(VelkString* app_path) {
  if (app_path == nullptr) {
    VELK_LOG_ERROR("[VelkGame]GetGameInstallPath, app_path is invalid");
    return kErrorInvalidParam;
  }
  // CommonInfo holds the path as UTF-16, while the public string takes UTF-8, hence the conversion
  // below.
  std::u16string path =
      CommonInfo::Instance().GetWStringValue(common_info_key::kGameInstallPath);
  if (path.empty()) {
    VELK_LOG_ERROR("[VelkGame]GetGameInstallPath, game install path is empty");
    return kFailure;
  }
  app_path->SetValue(WideToUtf8(path).c_str());
  return kSuccess;
}

// kSuccess only says that the query was queued. The answer arrives later as a
// QuerySubscribeWishPlayStateResult event, which carries `user_data` back so the game can match it
// to its request.
VelkResult Pimpl::AsyncQuerySubscribeWishPlayState(
    const VelkString& user_data) {
  VELK_LOGF_TRACE(
      "[VelkGame]AsyncQuerySubscribeWishPlayState, user_data = "
      "[%s]",
      user_data.c_str());
  // Answered before anything is posted, so no event follows an offline refusal.
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  // The task holds a shared_ptr and its own copy of `user_data`, because it may run after the
  // caller's string is gone and after the VelkGame has let go of its Pimpl.
  std::shared_ptr<Pimpl> self = shared_from_this();
  outside_.post(
      [self, copy = user_data] { self->DoQuerySubscribeWishPlayState(copy); });
  return kSuccess;
}

// Runs inside the posted task, where it may wait for the query's answer without holding up the
// game.
void Pimpl::DoQuerySubscribeWishPlayState(const VelkString& user_data) {
  uint64_t game_id = GameIdNow();
  // Starts as false so that a query that fails without writing it still yields a defined value in
  // the event.
  bool subscribed = false;
  int32_t result = outside_.query_subscribe(game_id, &subscribed);
  auto* event =
      new (std::nothrow) velk_event::QuerySubscribeWishPlayStateResult;
  if (event == nullptr) return;
  event->velk_id =
      VelkID(CommonInfo::Instance().GetLongValue(common_info_key::kVelkId));
  event->game_id = VelkGameID(game_id);
  event->user_data = user_data;
  // A failed query still fires the event with its result code; the game has to look at `result`
  // before it trusts `is_subscribed`.
  event->result = static_cast<VelkResult>(result);
  event->is_subscribed = subscribed;
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

VelkResult Pimpl::GetPlayerSelectedLanguageCode(VelkString* code) {
  if (code == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGame]GetPlayerSelectedLanguageCode, input param is invalid");
    return kErrorInvalidParam;
  }
  // A fixed answer: neither the player's settings nor CommonInfo is asked.
  code->SetValue("zh_CN");
  return kSuccess;
}

VelkResult Pimpl::GetGameSupportedLanguageCodes(VelkArray<VelkString>* codes) {
  if (codes == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGame]GetGameSupportedLanguageCodes, input param is invalid");
    return kErrorInvalidParam;
  }
  // Appends to the caller's array without clearing it, so a second call with the same array adds a
  // second entry.
  return codes->push_back(VelkString("zh_CN")) ? kSuccess : kFailure;
}

VelkResult Pimpl::SetGameState(EnumVelkGamePlayingState state) {
  VELK_LOGF_TRACE("[VelkGame]SetGameState, state = [%d]", state);
  // Only 1 and 2 are accepted. A 0 or a 3 is logged and refused, and the state set before stays.
  if (state != 1 && state != 2) {
    VELK_LOGF_ERROR("[VelkGame]SetGameState, state = [%d] is invalid", state);
    return kFailure;
  }
  game_state_ = state;
  return kSuccess;
}

VelkResult Pimpl::GetGameState(EnumVelkGamePlayingState* state) {
  if (state == nullptr) {
    VELK_LOG_ERROR("[VelkGame]GetGameState, input param is invalid");
    return kErrorInvalidParam;
  }
  *state = game_state_;
  return kSuccess;
}

VelkResult Pimpl::RegisterGameDefineGamePlayingState(
    const VelkArray<VelkGameDefineGamePlayingState>& states) {
  VELK_LOGF_TRACE("[VelkGame]SetGameDefineGamePlayingState, size = [%u]",
                  states.size());
  return kFailure;
}

// Checks the range, both limits included, then stores the state, tells the overlay and reports to
// the platform, in that order. The result is that of the report alone: with no pipe it is
// kFailure, although GetGameDefineGamePlayingState already returns the new state.
VelkResult Pimpl::SetGameDefineGamePlayingState(uint32_t state) {
  if (state < kMinDefinedPlayingState || state > kMaxDefinedPlayingState) {
    VELK_LOG_ERROR(
        "[VelkGame]SetGameDefineGamePlayingState, input param is invalid");
    return kErrorInvalidParam;
  }
  game_playing_state_ = state;
  outside_.playing_state_changed(state);
  VelkGameMessage message;
  message.set_cmd(
      velk_game_protocol::VELK_GX_SET_GAME_DEFINE_GAME_PLAYINT_STATE);
  auto* playing = message.mutable_game_define_game_playing_state();
  playing->set_game_id(GameIdNow());
  // Only the platform gets the shifted number; the overlay and the getter use the game's own.
  playing->set_game_playing_state(state + kDefinedPlayingStateOffset);
  return SendToPlatform("SetGameDefineGamePlayingState", message);
}

VelkResult Pimpl::GetGameDefineGamePlayingState(uint32_t* state) {
  if (state == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGame]GetGameDefineGamePlayingState, input param is invalid");
    return kErrorInvalidParam;
  }
  *state = game_playing_state_;
  return kSuccess;
}

VelkResult Pimpl::GetBranchBuildNumber(VelkString* build_number) {
  if (build_number == nullptr) {
    VELK_LOG_ERROR("[VelkGame]GetBranchBuildNumber, input param in invalid");
    return kErrorInvalidParam;
  }
  VelkBranchInfo info;
  // The build number is copied out whatever the result, so after a failure the caller's string is
  // overwritten with what the fresh VelkBranchInfo holds.
  VelkResult result = GetCurrentBranchInfo(&info);
  *build_number = info.build_number;
  return result;
}

// Reads the file again on each call and keeps nothing, so a branch switched while the game runs
// shows up at the next call. The parsing and the rules for missing members are in ReadBranchFile,
// which relies on the null check made here.
VelkResult Pimpl::GetCurrentBranchInfo(VelkBranchInfo* info) {
  if (info == nullptr) {
    VELK_LOG_ERROR("[VelkGame]GetCurrentBranchInfo, input param is invalid");
    return kErrorInvalidParam;
  }
  std::string path = WideToUtf8(CommonInfo::Instance().GetWStringValue(
                         common_info_key::kGameInstallPath)) +
                     "/" + kBranchFileName;
  // With an error_code the check returns false on a file system error instead of throwing out of a
  // public method.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    VELK_LOGF_ERROR(
        "[VelkGame]GetCurrentBranchInfo, config file[%s] is not "
        "exist",
        path.c_str());
    return kFailure;
  }
  // Binary mode keeps the bytes as they are, with no line-end translation on Windows.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    VELK_LOG_ERROR("[VelkGame]GetCurrentBranchInfo, ifs is NULL");
    return kFailure;
  }
  std::stringstream text;
  text << file.rdbuf();
  return ReadBranchFile(text.str(), info);
}

// Offline mode is refused before the counter is touched, so no time gathers for a key started
// offline.
VelkResult Pimpl::StartGameTimeCounting(const VelkString& counting_key) {
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR("[VelkGame]StartGameTimeCountingFailed, Offlinemode");
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  std::string key = counting_key.c_str();
  // The 32-bit tick is widened to 64 bits here, the form the counters store.
  int32_t result = counting_.Start(key, outside_.tick());
  if (result == kResultCountingKeyRunning) {
    VELK_LOGF_ERROR(
        "[VelkGame]StartGameTimeCounting, counting_key = [%s] "
        "exists, EndGameTimeCounting First",
        key.c_str());
  }
  return static_cast<VelkResult>(result);
}

// The refusal also holds for a counter started before the SDK went offline: it is not ended and
// goes on running.
VelkResult Pimpl::EndGameTimeCounting(const VelkString& counting_key) {
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR("[VelkGame]EndGameTimeCountingFailed, Offlinemode");
    return static_cast<VelkResult>(kResultOfflineMode);
  }
  std::string key = counting_key.c_str();
  int32_t result = counting_.End(key, outside_.tick());
  if (result == kResultCountingKeyUnknown) {
    VELK_LOGF_ERROR(
        "[VelkGame]EndGameTimeCounting, counting_key = [%s] does "
        "not exist",
        key.c_str());
  }
  return static_cast<VelkResult>(result);
}

// Whole seconds since the last activation stamp, rounded down: 2999 ms gives 2. A 0 can mean
// either less than a second or that the hook flag is off, and only the log tells which.
uint32_t Pimpl::GetTimeCountSinceGameActivated() {
  if (!has_hooked_game_main_window_proc_) {
    VELK_LOG_ERROR(
        "[VelkGame]GetTimeCountSinceGameActivated "
        "has_hooked_game_main_window_proc_ false");
    return 0;
  }
  return (outside_.tick() - game_active_time_.load()) / 1000;
}

uint32_t Pimpl::GetTimeCountSinceLastMouseMoved() {
  if (!has_hooked_game_main_window_proc_) {
    VELK_LOG_ERROR(
        "[VelkGame]GetTimeCountSinceLastMouseMoved "
        "has_hooked_game_main_window_proc_ false");
    return 0;
  }
  // The stamp moves only on a mouse move message; clicks and keys do not reset it.
  return (outside_.tick() - last_mouse_move_.load()) / 1000;
}

// Replaces the contents of `out` with a snapshot taken under the counters' lock; counters started
// afterwards are not in it.
bool Pimpl::GetCountingKeyList(std::vector<GameTimeCountingRecord>* out) {
  if (out == nullptr) return false;
  *out = counting_.Records();
  return true;
}

void Pimpl::UpdateCountingKeyTime(const std::string& key, uint64_t update_time,
                                  uint64_t last_left_time) {
  counting_.UpdateCountingKeyTime(key, update_time, last_left_time);
}

void Pimpl::RemoveGameTimeCounting(const std::string& key) {
  counting_.Remove(key);
}

// Uses the same tick source as Start and End, since the times are differences between its
// readings.
std::vector<GameTimeCountingSlice> Pimpl::TakeCountingTime() {
  return counting_.Take(outside_.tick());
}

void Pimpl::GiveBackCountingTime(
    const std::vector<GameTimeCountingSlice>& slices) {
  counting_.GiveBack(slices);
}

void Pimpl::SettleCountingTime(
    const std::vector<GameTimeCountingSlice>& slices) {
  counting_.Settle(slices);
}

// Returns 0 for every message. Apart from mouse moves it looks at three kinds that can mean the
// game came to the front; each of them may set the activation stamp, and the latest one wins.
intptr_t Pimpl::HandleWindowMessage(uint32_t message, uintptr_t wparam,
                                    intptr_t lparam) {
  // On the path of every message of the game thread: the plain mouse move
  // costs a comparison and a tick read.
  if (message == kWmMouseMove) {
    last_mouse_move_ = outside_.tick();
    return 0;
  }
  if (message == kWmActivateApp) {
    VELK_LOGF_TRACE("[VelkGame][OnActiveApp], active:%d",
                    static_cast<int>(wparam));
    // Windows sends this message on losing focus too, with wparam 0; the stamp must then stay as
    // it is.
    if (wparam != 0) {
      game_active_time_ = outside_.tick();
      VELK_LOGF_TRACE("[VelkGame][OnActiveApp], game_active_time_:%d",
                      static_cast<int>(game_active_time_.load()));
    }
  } else if (message == kWmSysCommand) {
    VELK_LOGF_TRACE("[VelkGame][OnSysCommand], wparam:%d",
                    static_cast<int>(wparam));
    // Restoring the window counts as an activation; other system commands are only logged.
    if (wparam == kScRestore) {
      game_active_time_ = outside_.tick();
      VELK_LOGF_TRACE("[VelkGame][OnSysCommand], game_active_time_:%d",
                      static_cast<int>(game_active_time_.load()));
    }
  } else if (message == kWmActivate) {
    VELK_LOGF_TRACE("[VelkGame][OnActivate], wparam:%d, lparam:%d",
                    static_cast<int>(wparam), static_cast<int>(lparam));
    // The low word says how the window was activated and the high word whether it is minimised, so
    // 0x00010001 is read as 1.
    uint32_t how = static_cast<uint32_t>(wparam & 0xffff);
    if (how == kWaActive || how == kWaClickActive) {
      VELK_LOG_TRACE(how == kWaActive ? "[VelkGame][OnActivate], active by api"
                                      : "[VelkGame][OnActivate], active by "
                                        "mouse");
      game_active_time_ = outside_.tick();
      VELK_LOGF_TRACE("[VelkGame][OnActivate], game_active_time_:%d",
                      static_cast<int>(game_active_time_.load()));
    } else {
      VELK_LOG_TRACE("[VelkGame][OnActivate], inactive");
    }
  }
  return 0;
}

}  // namespace velk
