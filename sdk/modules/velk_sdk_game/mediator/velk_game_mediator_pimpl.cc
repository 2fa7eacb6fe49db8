// The mediator's life cycle: base set-up, environment and handshake, and the
// three phases, each run from one table of steps in its fixed order.
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

#include "platform/debug_output.h"
#include "platform/owned_file.h"
#include "platform/paths.h"
#include "platform/tick.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/crash/crash_install_ahead.h"
#include "sdk/common/crash/crash_utils.h"
#include "sdk/common/event_block_cache.h"
#include "sdk/common/file_util.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/log_file_cleaner.h"
#include "sdk/common/logger.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_settings.h"
#include "sdk/common/shutdown_deadline.h"
#include "sdk/common/string_util.h"
#include "sdk/common/text_file_sink.h"
#include "sdk/common/velk_cache_data_mgr.h"
#include "sdk/common/velk_cfg.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/ipc/velk_message_parse.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/download/download_mgr.h"
#include "sdk/modules/velk_sdk/image/velk_image_helper.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_events.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/pipe/pipe_channel.h"
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/game/velk_game.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"
#include "sdk/modules/velk_sdk_game/heartbeat/velk_heartbeat.h"
#include "sdk/modules/velk_sdk_game/mediator/launcher_data.h"
#include "sdk/modules/velk_sdk_game/mediator/schema_files.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"

namespace velk {

using velk_game_protocol::VelkGameInitializeInfo;
using velk_game_protocol::VelkGameMessage;
using Pimpl = VelkGameMediator::Pimpl;

namespace {

// VelkInitialize posts four tasks of its own (the country, the Begin
// heartbeat, the friends' metadata and list), and a game's first call takes
// the fifth; the others start on first use. Each thread started before the
// first event takes the processor and the address-space lock from the
// game's start-up (its stacks and memory are mapped as it starts): on a
// loaded machine five started ahead brought the first event sooner than
// all eight.
constexpr uint32_t kWorkersAheadOfInitialize = 5;

bool IsGameServerLaunch(const LaunchSwitches& switches) {
  return switches.app_type == static_cast<int32_t>(kAppTypeGameServer);
}

// The platform pipe a launch names: a game server's channel (0: none given),
// or the pipe of the game's id.
uint32_t PlatformPipeOf(const LaunchSwitches& switches, uint64_t game_id) {
  return IsGameServerLaunch(switches) ? switches.channel_id
                                      : GamePipeId(game_id);
}

// VelkInitialize, once the start-up information is in. Steps with a null
// `run` wait for their component.
constexpr Pimpl::Step kInitializeSteps[] = {
    {"network module", &Pimpl::NeedNetwork, &Pimpl::InitializeNetwork},
    {"player", nullptr, &Pimpl::InitializePlayer},
    {"image helper and utilities", nullptr, &Pimpl::StartUtilities},
    {"cross channel", nullptr, &Pimpl::InitializeCrossChannel},
    {"cache-data manager", nullptr, &Pimpl::StartCacheDataMgr},
    {"network master id", &Pimpl::IsGameOnlineWithNetwork,
     &Pimpl::SetNetworkMasterId},
    {"browser helper", &Pimpl::IsGame, &Pimpl::InitializeBrowserHelper},
    {"floating-window flag", &Pimpl::IsGame, &Pimpl::SetFloatingWindowFlag},
    {"in-game purchase", &Pimpl::IsGame, &Pimpl::InitializeInGamePurchase},
    {"popup-window manager", &Pimpl::IsGame, &Pimpl::InitPopupWindowMgr},
    {"game state 1", &Pimpl::IsGame, &Pimpl::SetGameStateStep},
    {"begin heartbeat", &Pimpl::IsGame, &Pimpl::PostBeginHeartbeat},
    {"online-time revenue rate", &Pimpl::IsGame, &Pimpl::ApplyRevenueRate},
    {"friends and metadata clear", &Pimpl::IsGame, &Pimpl::InitializeFriends},
    {"room chat-data manager", &Pimpl::IsGame, &Pimpl::InitRoomChatDataMgr},
    {"friends refresh", &Pimpl::IsOnline, &Pimpl::RefreshFriends},
    {"initialize result", nullptr, &Pimpl::NotifyInitializeResultStep},
    {"success line", nullptr, &Pimpl::LogInitializeSuccess},
};

// VelkInitialize, whether or not the information is in.
constexpr Pimpl::Step kInitializeTailSteps[] = {
    {"offline qos report", &Pimpl::IsOnline, &Pimpl::ReportOfflineQos},
    {"qos 3812", nullptr, &Pimpl::ReportInitializeQos},
    {"component libraries", nullptr, &Pimpl::LoadComponents},
    {"performance counter", nullptr, &Pimpl::ReadPerformanceCounter},
};

constexpr Pimpl::Step kFireEventsSteps[] = {
    {"frame clock", nullptr, &Pimpl::AdvanceFrameClock},
    {"task pool completions", nullptr, &Pimpl::RunTaskCompletions},
    {"download tick", &Pimpl::ToolModeSelfDownload, &Pimpl::TickDownloads},
    {"events", nullptr, &Pimpl::PeekEvents},
    {"pipe pump", nullptr, &Pimpl::PumpPipes},
    {"game-server helper", nullptr, &Pimpl::UpdateGameServerHelper},
    {"game-server heartbeat", nullptr, &Pimpl::UpdateGameServerHeartbeat},
    {"in-game purchase", nullptr, &Pimpl::UpdateInGamePurchase},
    {"ticket refresh", nullptr, &Pimpl::RefreshTickets},
    {"utilities", nullptr, &Pimpl::UpdateUtilities},
    {"dlc time-outs", &Pimpl::IsGame, &Pimpl::ExpireDlcRequests},
    {"voice time-outs", &Pimpl::IsGame, &Pimpl::ExpireVoiceReplies},
    {"text input", nullptr, &Pimpl::UpdateTextInput},
    {"qos flush", nullptr, &Pimpl::FlushQos},
    {"heartbeat scheduler", &Pimpl::IsGame, &Pimpl::TickHeartBeat},
    {"end of frame", nullptr, &Pimpl::EndFrame},
};

constexpr Pimpl::Step kFinalizeSteps[] = {
    {"qos at-quit state", nullptr, &Pimpl::DecideQosAtQuit},
    {"crash handler", nullptr, &Pimpl::UninstallCrashHandler},
    {"component libraries", nullptr, &Pimpl::UnloadComponents},
    {"voice helper", &Pimpl::IsGame, &Pimpl::FinalizeVoiceHelper},
    {"online-time manager", &Pimpl::IsGame, &Pimpl::StopOnlineTime},
    {"metadata clear", &Pimpl::IsGame, &Pimpl::ClearPlayedGameRecord},
    {"ime capture off", &Pimpl::IsGame, &Pimpl::DisableImeCapture},
    {"cross channel", &Pimpl::IsGame, &Pimpl::FinalizeCrossChannel},
    {"end heartbeat", &Pimpl::IsGame, &Pimpl::PostEndHeartbeat},
    {"room chat-data manager", &Pimpl::IsGame, &Pimpl::UninitRoomChatDataMgr},
    {"text filter", nullptr, &Pimpl::UnloadTextFilter},
    {"small-object service", nullptr, &Pimpl::StopSmallObjectService},
    // Whether or not it was asked for: a game server starts the
    // peer-to-peer library with its own id either way.
    {"network module", nullptr, &Pimpl::UninitializeNetwork},
    {"task pool", nullptr, &Pimpl::StopTaskPool},
    {"session length", nullptr, &Pimpl::ReportSessionLength},
    {"qos to platform", &Pimpl::ReportQosAtQuit, &Pimpl::SendQosAtQuit},
    {"pipes", nullptr, &Pimpl::FinalizePipes},
    {"qos reporter", nullptr, &Pimpl::StopQosReporter},
    {"service layer", nullptr, &Pimpl::StopServiceLayer},
    // The protobuf runtime is shared with the game and the other libraries
    // of the process; shutting it down here would free their default
    // instances under them, so this step stays empty.
    {"protobuf", nullptr, nullptr},
    {"logger", nullptr, &Pimpl::ReleaseLogger},
};

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An address inside this library, to find its file and folder.
const char kModuleAnchor = 0;

}  // namespace

Pimpl::Pimpl() = default;

uint32_t Pimpl::platform_state() const {
  std::lock_guard<std::recursive_mutex> lock(platform_state_lock_);
  return platform_state_;
}

const std::vector<const char*>& Pimpl::steps_run(
    const std::string& phase) const {
  if (phase == "initialize") return steps_initialize_;
  if (phase == "fire_events") return steps_fire_events_;
  return steps_finalize_;
}

bool Pimpl::IsOnline() const {
  return !VelkSDKGlobal::Instance().IsOfflineMode();
}

bool Pimpl::IsGameOnlineWithNetwork() const {
  return IsGame() && IsOnline() && need_network_;
}

void Pimpl::RunSteps(std::vector<const char*>* record, const Step* steps,
                     size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Step& step = steps[i];
    if (step.when != nullptr && !(this->*step.when)()) continue;
    if (step.run == nullptr) continue;
    (this->*step.run)();
    record->push_back(step.name);
  }
}

bool Pimpl::InitBase() {
  if (base_inited_) return true;
  RegisterSchemaFiles();
  OpenLogFile();
  ReadLogLevel();
  NamedPipeMgr::Instance().SetSdkType(1);
  NamedPipeMgr::Instance().AddListener(shared_from_this());
  NamedPipeMgr::Instance().Initialize();
  base_inited_ = true;
  return true;
}

void Pimpl::OpenLogFile() {
  std::string name = platform::BaseName(platform::ExecutablePath());
  if (size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  g3log::logger* logger = g3log::logger::Instance();
  logger->Init(name.c_str());
  // The ring file the logger has just mapped, named from the same prefix.
  // A folder of many runs' files takes a look at each: the logger's own
  // thread does that, off the game's start-up, once it has opened this
  // run's text file (the path is known then).
  auto clear = [logger, ring = g3::LogFileName("velk", name, false),
                now = static_cast<int64_t>(std::time(nullptr))] {
    std::string current = logger->LogFilePath();
    if (!current.empty()) ClearOldLogFiles(current, ring, now);
  };
  if (!logger->RunOnWriterThread(clear)) clear();
}

void Pimpl::ReadLogLevel() {
  std::string folder = platform::ModuleDirOf(&kModuleAnchor);
  if (folder.empty()) return;
  std::optional<int> level =
      ReadCfgLogLevel(folder + "/" + std::string(kVelkCfgFileName));
  if (!level) return;
  log_level_ = *level;
  g3log::logger::Instance()->SetLevel(log_level_);
}

bool Pimpl::RefuseAfterFinalize(const char* entry) const {
  if (!finalized_) return false;
  // The logger is gone by now, so the reason goes where a loader's does.
  platform::WriteStandardError(
      std::string("[VelkGameMediator]") + entry +
      ", refused: VelkFinalize has run in this process; the SDK starts once "
      "per process\n");
  return true;
}

bool Pimpl::PrepareEnvironment(uint64_t game_id, int32_t argc, char** argv) {
  if (RefuseAfterFinalize("VelkPrepareEnvironment")) return false;
  // libcurl, which the start-up information starts, loads once this call
  // has answered: beside the set-up it would stall each of its thread starts
  // and module look-ups behind the dynamic loader's lock. The hold is let go
  // on the logger's writer thread, at its next pass: let go as this call
  // returned, it started libcurl's thread on the game's thread, and the load
  // ran beside VelkInitialize and the game's first frames, whose module
  // look-ups and thread-local reads waited for it. A transfer that comes
  // first still starts libcurl itself; without a writer the hold goes here.
  struct HttpStartAfterSetup {
    ~HttpStartAfterSetup() {
      g3log::logger::Instance()->RunOnWriterThread(
          [hold = std::move(hold)]() mutable { hold.reset(); });
    }
    std::shared_ptr<service::HttpLibraryStartHold> hold =
        std::make_shared<service::HttpLibraryStartHold>();
  } http_start_after_setup;
  // The platform answers a game's connection with the start-up information:
  // connected first, before the logger and the rest of the set-up start, its
  // answer is under way meanwhile instead of after them. The pipe's channel
  // takes the connection when it opens; one it did not take (the set-up
  // ended first) is closed when this call ends. Only the first call
  // connects: a later one finds its pipe there already.
  if (const uint32_t pipe_id =
          base_inited_ ? 0 : PipeIdAhead(game_id, argc, argv);
      pipe_id != 0) {
    PipeChannel::ConnectGuestAhead(pipe_id);
  }
  struct DropPipeAhead {
    ~DropPipeAhead() { PipeChannel::DropGuestAhead(); }
  } drop_pipe_ahead;
  // What the crash handler's install needs beside its settings is made on
  // another thread from here on: the logger's start, the connect and the
  // platform's answer leave it time enough to be done before the install
  // asks. What the install does not take is removed when this call ends.
  if (!crash_handler_installed_) crash::InstallAhead().Start();
  struct DiscardAhead {
    ~DiscardAhead() { crash::InstallAhead().Discard(); }
  } discard_ahead;
  InitBase();
  game_id_ = game_id;
  if (!ParseCommandLine(game_id, argc, argv)) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]VelkPrepareEnvironment, parse command line failed, "
        "game_id = [%llu], argc = [%d]",
        static_cast<unsigned long long>(game_id), argc);
    g3log::logger::Instance()->Release();
    return false;
  }
  VELK_LOGF_TRACE(
      "[VelkGameMediator]VelkPrepareEnvironment, game_id = [%llu], argc = "
      "[%d]",
      static_cast<unsigned long long>(game_id), argc);
  if (tool_mode_) return true;

  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.AddPipe(platform_pipe_id_)) {
    std::this_thread::sleep_for(
        std::chrono::milliseconds(kHandshakeIntervalMs));
    VELK_LOGF_ERROR(
        "[VelkGameMediator]VelkPrepareEnvironment, connect pipe[%u] failed",
        platform_pipe_id_);
    g3log::logger::Instance()->Release();
    return false;
  }
  // The platform's answer takes a few hundred microseconds at best: time
  // enough to start the TLS library, which the information's first reader of
  // it would start otherwise. Started here, on this thread, its exit
  // clean-up comes after whatever the information makes.
  service::StartTlsLibrary();
  // The game's thread deletes the events it is handed: the release of the
  // memory it keeps of them is arranged now, before the start-up's tasks
  // load libcurl and hold the loader's lock that the arrangement takes.
  EventBlockCache::ArmThreadRelease();
  // And the image helper, which settles its decoder's thread-local state
  // under that lock as it is made.
  VelkImageProcessHelper::Instance();
  // And to start the workers that VelkInitialize's tasks and a game's first
  // call take: started once libcurl loads, each start would wait for that
  // load, and the game's thread with the first.
  Async_task_mgr::Instance().StartWorkersAhead(kWorkersAheadOfInitialize);
  // Each of those posts gets its worker at once: the start-up's wait for
  // libcurl behind the first of them would otherwise hold up the workers'
  // wake-ups one after another, and the game's first call behind them all.
  Async_task_mgr::Instance().WakeWorkersForNextPosts(kWorkersAheadOfInitialize);
  // The rounds keep their length and their bound, but a round ends early
  // when a package arrives: command 100 follows the connect within a few
  // milliseconds.
  auto start = std::chrono::steady_clock::now();
  const auto interval = std::chrono::milliseconds(kHandshakeIntervalMs);
  for (int round = 0; round < handshake_rounds_; ++round) {
    auto round_end = start + interval * (round + 1);
    do {
      pipes.ReceivePipePkg();
      if (init_info_received_) {
        VELK_LOGF_TRACE(
            "[VelkGameMediator]VelkPrepareEnvironment, game initialize info "
            "received after [%d] rounds",
            round + 1);
        return true;
      }
    } while (pipes.WaitForReceivedData(platform_pipe_id_, round_end));
  }
  VELK_LOGF_ERROR(
      "[VelkGameMediator]VelkPrepareEnvironment, no game initialize info "
      "after [%d] rounds",
      handshake_rounds_);
  g3log::logger::Instance()->Release();
  return false;
}

uint32_t Pimpl::PipeIdAhead(uint64_t game_id, int32_t argc, char** argv) const {
  if (tool_mode_) return 0;
  const LaunchSwitches switches = ParseLaunchSwitches(argc, argv, nullptr);
  return switches.tool_mode ? 0 : PlatformPipeOf(switches, game_id);
}

bool Pimpl::ParseCommandLine(uint64_t game_id, int32_t argc, char** argv) {
  LaunchSwitches switches = ParseLaunchSwitches(
      argc, argv, [](int32_t index, const std::string& shown) {
        VELK_LOGF_TRACE("[VelkGameMediator]ParseCommandLine, argv[%d] = [%s]",
                        index, shown.c_str());
      });
  tool_mode_ = tool_mode_ || switches.tool_mode;
  self_download_ = self_download_ || switches.self_download;
  if (switches.online_time_count_minutes != 0) {
    game_online_time_count_minutes_ = switches.online_time_count_minutes;
  }
  if (tool_mode_ && !switches.init_data.empty()) {
    tool_mode_ = InitToolMode(switches.init_data);
    return tool_mode_;
  }
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ParseCommandLine, app_type = [%u], pipe_id = [%u]",
      static_cast<uint32_t>(switches.app_type), switches.channel_id);
  const uint32_t pipe_id = PlatformPipeOf(switches, game_id);
  if (!IsGameServerLaunch(switches)) {
    // The utilities get the launch app type, the pipe id and the command
    // line from the mediator's copy when they start (StartUtilities).
    platform_pipe_id_ = pipe_id;
    launch_command_line_ = switches.launch_command_line;
    return true;
  }
  if (pipe_id == 0) {
    VELK_LOG_ERROR("[VelkGameMediator]ParseCommandLine, pipe_id is invalid");
    return false;
  }
  app_type_ = kAppTypeGameServer;
  platform_pipe_id_ = pipe_id;
  return true;
}

bool Pimpl::InitToolMode(const std::string& path) {
  std::string content;
  int error = 0;
  platform::OwnedFileStatus status = platform::ReadOwnedRegularFile(
      path, kMaxToolModeFileBytes, &content, &error);
  if (status != platform::OwnedFileStatus::kOk) {
    const char* why = "open file failed ";
    switch (status) {
      case platform::OwnedFileStatus::kNotRegular:
        why = "not a regular file ";
        break;
      case platform::OwnedFileStatus::kOtherOwner:
        why = "file belongs to another user ";
        break;
      case platform::OwnedFileStatus::kTooLarge:
        why = "file too large ";
        break;
      default:
        break;
    }
    VELK_LOGF_ERROR("[VelkPlatformMediator]InitToolMode, %s%s error = [%d]",
                    why, path.c_str(), error);
    return false;
  }
  VelkGameInitializeInfo info;
  std::string parse_error;
  if (!ParseMessageFromArray(content.data(), content.size(), &info,
                             &parse_error)) {
    // Kept for whoever wrote it: a file that is not an initialize
    // information is not ours to delete.
    VELK_LOGF_ERROR(
        "[VelkPlatformMediator]InitToolMode, parse file failed, file kept: %s",
        parse_error.c_str());
    return false;
  }
  if (!platform::RemoveFile(path, &error)) {
    VELK_LOGF_ERROR(
        "[VelkPlatformMediator]InitToolMode, delete file failed, error = "
        "[%d]",
        error);
  }
  return ReceiveGameInitializeInfo(info);
}

bool Pimpl::VelkInitialize() {
  if (RefuseAfterFinalize("VelkInitialize")) return false;
  steps_initialize_.clear();
  bool ok = init_info_received_;
  initialize_ok_ = ok;
  if (!ok) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]VelkInitialize, read game initialize info failed");
  } else {
    RunSteps(&steps_initialize_, kInitializeSteps, std::size(kInitializeSteps));
  }
  RunSteps(&steps_initialize_, kInitializeTailSteps,
           std::size(kInitializeTailSteps));
  return ok;
}

void Pimpl::NotifyInitializeResultStep() {
  NotifyGameInitializeResult(game_id_);
}

void Pimpl::SetGameStateStep() { ::velk::VelkGame::Instance().SetGameState(1); }

void Pimpl::PostBeginHeartbeat() {
  heartbeat_ = std::make_shared<VelkHeartbeat>(game_id_,
                                               VelkHeartbeat::LibraryOutside());
  heartbeat_->PostBegin();
}

void Pimpl::TickHeartBeat() {
  if (heartbeat_ && heartbeat_->tick_due().IsDue(clock_.ms())) {
    heartbeat_->TickHeartBeat(clock_.ms());
  }
}

void Pimpl::UpdateGameServerHelper() {
  if (frame_work::Has(frame_work::kGameServers)) {
    VelkGameServerHelper::Instance().Update(clock_.ms());
  }
}

void Pimpl::UpdateGameServerHeartbeat() {
  if (server_heartbeat_started_ &&
      !frame_work::Has(frame_work::kServerHeartbeat)) {
    return;
  }
  server_heartbeat_started_ = true;
  VelkGamesrvHeartBeat::Instance().Update(clock_.ms());
}

void Pimpl::PostEndHeartbeat() {
  if (heartbeat_) heartbeat_->PostEnd();
}

VelkUtils& Pimpl::Utils() {
  return utils_ != nullptr ? *utils_ : VelkUtils::Instance();
}

void Pimpl::StartUtilities() {
  VelkImageProcessHelper::Instance();
  VelkUtils& utils = Utils();
  utils.SetLaunchAppType(app_type_);
  utils.SetNamedPipeID(platform_pipe_id_);
  if (!launch_command_line_.empty()) {
    utils.SetLaunchCommandLine(launch_command_line_);
  }
  // Asked now, so the game's first question usually finds the answer
  // waiting; the utilities skip it offline.
  utils.StartCountryCodeQuery();
}

void Pimpl::UpdateUtilities() {
  if (utilities_due_ == nullptr) utilities_due_ = &Utils().update_due();
  if (utilities_due_->IsDue(clock_.ms())) Utils().Update(clock_.ms());
}

void Pimpl::ExpireDlcRequests() {
  if (frame_work::Take(frame_work::kDlcRequests)) {
    VelkDlcHelper::GetInstance().ExpireOverdueRequests();
  }
}

// The mediator does not look at the answer: a game without ids simply has
// no products.
void Pimpl::InitializeInGamePurchase() {
  VelkInGamePurchase::Instance().Initialize();
}

void Pimpl::UpdateInGamePurchase() {
  if (frame_work::Take(frame_work::kPurchaseOrders)) {
    VelkInGamePurchase::Instance().Update(clock_.ms());
  }
}

namespace {

// Never destroyed: the callback manager may outlive the mediator at exit.
class PopupResponseHandler : public IVelkEvent {
 public:
  void OnVelkEvent(int32_t /*event_id*/, EventBase* event) override {
    Pimpl::OnPopupWindowResponse(event);
  }
};

IVelkEvent* ThePopupResponseHandler() {
  static IVelkEvent* const handler = new PopupResponseHandler;
  return handler;
}

}  // namespace

void Pimpl::InitPopupWindowMgr() {
  PopupWindowMgr::Instance().Initialize();
  // The manager keeps one handler per id: a second initialize adds none.
  CallbackMgr::Instance().AddCallback(kVelkEventPopupWindowResponse,
                                      ThePopupResponseHandler());
}

void Pimpl::OnPopupWindowResponse(const EventBase* event) {
  const auto* response = dynamic_cast<const VelkPopupWindowResponse*>(event);
  if (response == nullptr) {
    VELK_LOG_ERROR("[VelkGameMediator]OnPopupWindowResponse, event is invalid");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkGameMediator]OnPopupWindowResponse, game_id = [%llu], window_id = "
      "[%u], event_tag = [%u], window_type = [%u], response = [%u]",
      static_cast<unsigned long long>(response->popup_game_id),
      response->window_id, response->event_tag, response->window_type,
      response->response);
}

void Pimpl::InitializeBrowserHelper() {
  VelkBrowserHelper::GetInstance().Initialize();
}

void Pimpl::LogInitializeSuccess() {
  VELK_LOG_TRACE("[VelkGameMediator]VelkInitialize, success");
}

void Pimpl::ReadPerformanceCounter() {
  perf_start_ns_ = MonotonicNs();
  perf_started_ = true;
}

void Pimpl::NotifyGameInitializeResult(uint64_t game_id) {
  VELK_LOGF_TRACE(
      "[VelkGameMediator]NotifyGameInitializeResult, game_id = [%llu], result "
      "= [%u]",
      static_cast<unsigned long long>(game_id), 0u);
  VelkGameMessage message;
  if (app_type_ == kAppTypeGameServer) {
    message.set_cmd(velk_game_protocol::VELK_GX_GAME_SERVER_INITIALIZE_RESULT);
    auto* result = message.mutable_game_server_initialize_result();
    result->set_channel_id(platform_pipe_id_);
    result->set_game_id(game_id);
    result->set_result(0);
  } else {
    message.set_cmd(velk_game_protocol::VELK_GX_GAME_INITIALIZE_RESULT);
    auto* result = message.mutable_game_initialize_result();
    result->set_game_id(game_id);
    result->set_result(0);
  }
  NamedPipeMgr& pipes = NamedPipeMgr::Instance();
  if (!pipes.IsPipeAvailable(platform_pipe_id_)) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]NotifyGameInitializeResult, pipe is not "
        "available[%u]",
        platform_pipe_id_);
    return;
  }
  if (pipes.SendPackage(platform_pipe_id_, &message)) {
    VELK_LOG_TRACE(
        "[VelkGameMediator]NotifyGameInitializeResult, send data success");
  } else {
    VELK_LOG_ERROR(
        "[VelkGameMediator]NotifyGameInitializeResult, send pipe data failed");
  }
}

// A game calls once a frame, and most frames find nothing to do: such a
// frame reads the clock and one word, as a frame a millisecond after the
// last finds every component's code and state cold.
void Pimpl::VelkFireEvents() {
  steps_fire_events_.clear();
  static_assert(kFireEventsSteps[0].run == &Pimpl::AdvanceFrameClock);
  AdvanceFrameClock();
  steps_fire_events_.push_back(kFireEventsSteps[0].name);
  if (IdleFrame()) {
    EndFrame();
    steps_fire_events_.push_back(std::end(kFireEventsSteps)[-1].name);
    return;
  }
  // A frame that drains its events calls again while a call handed out one,
  // and those calls have only events (and the completions and owners of the
  // tasks that fired them) to see to: they run those steps alone.
  if (FrameHasOnly(frame_work::kEvents | frame_work::kMainThreadCallbacks)) {
    static_assert(kFireEventsSteps[1].run == &Pimpl::RunTaskCompletions);
    static_assert(kFireEventsSteps[3].run == &Pimpl::PeekEvents);
    if (frame_work::Has(frame_work::kMainThreadCallbacks)) {
      frame_stamp_ = 0;  // the completions may log, and their length is open
      RunTaskCompletions();
      steps_fire_events_.push_back(kFireEventsSteps[1].name);
    }
    PeekEvents();
    steps_fire_events_.push_back(kFireEventsSteps[3].name);
    EndFrame();
    steps_fire_events_.push_back(std::end(kFireEventsSteps)[-1].name);
    return;
  }
  frame_stamp_ = 0;  // steps before the pass may log
  RunSteps(&steps_fire_events_, kFireEventsSteps + 1,
           std::size(kFireEventsSteps) - 1);
  GatherDueTimes();
}

bool Pimpl::IdleFrame() const { return FrameHasOnly(0); }

bool Pimpl::FrameHasOnly(uint32_t kinds) const {
  return (frame_work::Marked() & ~kinds) == 0 && server_heartbeat_started_ &&
         !ToolModeSelfDownload() && frame_work::NoneDueAt(clock_.ms());
}

// Until each timed step has looked its due time up, the word stays at what
// their making left it (0), so every frame is whole.
void Pimpl::GatherDueTimes() {
  if (qos_due_ == nullptr || tickets_due_ == nullptr ||
      utilities_due_ == nullptr) {
    return;
  }
  frame_work::ResetEarliestDue();
  frame_work::LowerEarliestDue(qos_due_->ms());
  frame_work::LowerEarliestDue(tickets_due_->ms());
  frame_work::LowerEarliestDue(utilities_due_->ms());
  if (IsGame() && heartbeat_) {
    frame_work::LowerEarliestDue(heartbeat_->tick_due().ms());
  }
}

void Pimpl::AdvanceFrameClock() {
  uint64_t before = clock_.ms();
  bool wrapped = false;
  clock_.Advance(tick_reader_.Now(), &wrapped);
  // The wrap's line comes after the reading.
  frame_stamp_ = wrapped ? 0 : tick_reader_.stamp();
  if (wrapped) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]VelkFireEvents, ms_ = [%llu], tick_count_cycle_ = "
        "[%u]",
        static_cast<unsigned long long>(before), clock_.cycles());
  }
}

// The frame word says whether a component has anything for this pass, so an
// idle pass leaves their locks and state alone.
void Pimpl::RunTaskCompletions() {
  if (frame_work::Take(frame_work::kMainThreadCallbacks)) {
    Async_task_mgr::Instance().RunMainThreadCallbacks();
  }
}

// The manager clears the events' mark itself, under its lock, once a pass
// leaves nothing: a drain's calls, each of which leaves work, then leave the
// word alone.
void Pimpl::PeekEvents() {
  const uint64_t stamp = std::exchange(frame_stamp_, 0);
  if (frame_work::Has(frame_work::kEvents)) {
    CallbackMgr::Instance().PeekEvents(stamp);
  }
}

void Pimpl::TickDownloads() { downloader::Download_mgr::Instance().update(); }

void Pimpl::PumpPipes() {
  if (frame_work::Take(frame_work::kPipePackages)) {
    NamedPipeMgr::Instance().ReceivePipePkg();
  }
}

void Pimpl::RefreshTickets() {
  if (tickets_due_ == nullptr) {
    tickets_due_ = &AppstoreInfo::Instance().refresh_due();
  }
  if (tickets_due_->IsDue(clock_.ms())) {
    AppstoreInfo::Instance().Update(clock_.ms());
  }
}

void Pimpl::EndFrame() { clock_.EndFrame(); }

void Pimpl::VelkFinalize() {
  // The pool, the pipes and the logger stop for good: a second call would
  // post the End heartbeat to a pool that no longer runs.
  if (finalized_) return;
  finalized_ = true;
  steps_finalize_.clear();
  VELK_LOG_TRACE("[VelkGameMediator]VelkFinalize");
  // Every stop counts its limit from here, so against a backend that does not
  // answer the whole shut-down takes its longest single limit, not their sum.
  ShutdownDeadline::Start(std::max<uint32_t>(
      kFinalizeBoundMs, qos::GetQosSettings().stop_timeout_ms));
  RunSteps(&steps_finalize_, kFinalizeSteps, std::size(kFinalizeSteps));
  ShutdownDeadline::End();
}

void Pimpl::ReportSessionLength() {
  uint64_t seconds = 0;
  if (perf_started_) {
    seconds =
        static_cast<uint64_t>(MonotonicNs() - perf_start_ns_) / 1000000000ull;
  }
  VELK_LOGF_TRACE("[VelkGameMediator]VelkFinalize, session length = [%llu]",
                  static_cast<unsigned long long>(seconds));
  qos::QosRecord record;
  record.qos_id = kQosSessionLengthId;
  record.int_values.push_back(static_cast<int32_t>(seconds));
  qos::Qos::GetInstance()->Report(record);
  perf_started_ = false;
  perf_start_ns_ = 0;
}

void Pimpl::StopTaskPool() { Async_task_mgr::Instance().Finalize(); }

void Pimpl::FinalizePipes() { NamedPipeMgr::Instance().Finalize(); }
// Its transfer worker ends before the library unloads.
void Pimpl::StopSmallObjectService() {
  VelkSmallObjectServiceHelper::Instance().Finalize();
}

void Pimpl::UnloadTextFilter() {
  VelkUtils::Instance().UnloadDirtyCheckUtility();
}

void Pimpl::ReleaseLogger() { g3log::logger::Instance()->Release(); }

void Pimpl::VelkRegisterEvent(int32_t event_id, IVelkEvent* handler) {
  CallbackMgr::Instance().AddCallback(event_id, handler);
}

void Pimpl::VelkUnregisterEvent(int32_t event_id, IVelkEvent* handler) {
  CallbackMgr::Instance().RemoveCallback(event_id, handler);
}

IVelkFactory* Pimpl::VelkFactory() { return &VelkGameFactory::Instance(); }

bool Pimpl::ReadSdkVersion(std::string* text) const {
  // This library's record, which the QoS header has read already.
  text->clear();
  return GetCurrentModuleVersion(text);
}

void Pimpl::VelkGetSdkVersion(VelkString* version) {
  if (version == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]VelkGetSdkVersion, input param is invalid");
    return;
  }
  std::string text;
  if (!ReadSdkVersion(&text)) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]VelkGetSdkVersion, GetCurrentModuleVersion return "
        "false");
    return;
  }
  version->SetValue(text.c_str());
  VELK_LOGF_TRACE("[VelkGameMediator]VelkGetSdkVersion, version = [%s]",
                  text.c_str());
}

void Pimpl::GetPLCHVersionInfo(std::string* out) const {
  ReadLauncherVersion(WideToUtf8(CommonInfo::Instance().GetWStringValue(
                          common_info_key::kGameInstallPath)),
                      out);
}

VelkGameOnlineTimeMgr& Pimpl::OnlineTime() {
  return online_time_ != nullptr ? *online_time_
                                 : VelkGameOnlineTimeMgr::Instance();
}

void Pimpl::LoadComponents() { component_loader_.LoadAll(); }

void Pimpl::UnloadComponents() { component_loader_.UnloadAll(); }

void Pimpl::InitializePlayer() {
  VelkPlayer::Instance().Init();
  OnlineTime().SetRateReceiver(
      [](float rate) { VelkPlayer::Instance().SetRateOfGameRevenue(rate); });
}

void Pimpl::ApplyRevenueRate() { OnlineTime().ApplyRateOfGameRevenue(); }

void Pimpl::InitializeFriends() {
  VelkFriendsImpl::Instance().Init();
  // A record left by a run that ended without its shut-down names rooms and
  // servers the user is no longer in.
  VelkFriendsImpl::Instance().AsyncClearRoomAndGameServerMetadata();
}

void Pimpl::ClearPlayedGameRecord() {
  VelkFriendsImpl::Instance().AsyncClearRoomAndGameServerMetadata();
}

void Pimpl::RefreshFriends() {
  VelkFriendsImpl::Instance().AsyncUpdateFriendsData(VelkString(),
                                                     /*inner_use=*/true);
}

void Pimpl::StopOnlineTime() { OnlineTime().Stop(); }

void Pimpl::InitRoomChatDataMgr() { VelkRoomChatDataMgr::Instance().Init(); }

void Pimpl::UninitRoomChatDataMgr() {
  VelkRoomChatDataMgr::Instance().Uninit();
}

void Pimpl::InitializeNetwork() { VelkNetwork::Instance().Initialize(); }

// The signed-in player is the peer-to-peer library's master id.
void Pimpl::SetNetworkMasterId() {
  VelkNetwork::Instance().SetMasterVelkID(
      VelkID(CommonInfo::Instance().GetLongValue(common_info_key::kVelkId)));
}

void Pimpl::UninitializeNetwork() { VelkNetwork::Instance().Uninitialize(); }

void Pimpl::StartCacheDataMgr() { VelkCacheDataMgr::Instance().Initialize(); }

void Pimpl::StopServiceLayer() { service::UninitService(); }

void Pimpl::OnVelkEvent(int32_t event_id, EventBase* event) {
  VELK_LOGF_TRACE("[VelkGameMediator]OnVelkEvent, event_id = [%u]",
                  static_cast<uint32_t>(event_id));
  if (event == nullptr) {
    VELK_LOG_ERROR("[VelkGameMediator]OnVelkEvent, param is invalid");
  }
}

}  // namespace velk
