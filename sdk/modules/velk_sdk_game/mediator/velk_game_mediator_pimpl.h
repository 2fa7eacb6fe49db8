// The mediator's implementation: its state, the step tables of its phases and
// the handlers of the platform client's commands. Everything runs on the game
// thread except the fields under `platform_state_lock_`, which the platform
// state of other threads' readers shares.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_PIMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/frame_work.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_listener.h"
#include "sdk/modules/velk_sdk_game/component_loader/game_component_loader.h"
#include "sdk/modules/velk_sdk_game/mediator/credential_record.h"
#include "sdk/modules/velk_sdk_game/mediator/frame_clock.h"
#include "sdk/modules/velk_sdk_game/mediator/launch_switches.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator.h"
#include "sdk/public/velk_factory.h"

namespace velk {

class VelkUtils;
namespace crash {
struct CrashCallbackInfo;
}
class VelkGameOnlineTimeMgr;

class VelkGameMediator::Pimpl
    : public INamedPipeListener,
      public IVelkEvent,
      public std::enable_shared_from_this<VelkGameMediator::Pimpl> {
 public:
  static constexpr int kHandshakeRounds = 200;
  static constexpr int kHandshakeIntervalMs = 30;
  // The longest single stop limit of VelkFinalize (the End heartbeat, the
  // online-time query); the QoS reporter's limit counts when it is longer.
  static constexpr uint32_t kFinalizeBoundMs = 5000;
  static constexpr uint32_t kDefaultCrashDetailBufferSize = 16384;
  // A tool-mode file is one serialised message; anything larger is not one.
  static constexpr size_t kMaxToolModeFileBytes = 16 * 1024 * 1024;
  // The QoS records of the mediator's own: the start-up result, the session
  // length.
  static constexpr int32_t kQosInitializeId = 3812;
  static constexpr int32_t kQosSessionLengthId = 6810;

  Pimpl();
  ~Pimpl() override;

  // The entry points. After VelkFinalize the task pool, the pipes and the
  // logger are gone for the rest of the process, and the library stays
  // loaded whatever unloads it: VelkPrepareEnvironment and VelkInitialize
  // then answer false at once with one line on the debugger output, and a
  // second VelkFinalize does nothing.
  bool InitBase();
  bool PrepareEnvironment(uint64_t game_id, int32_t argc, char** argv);
  bool VelkInitialize();
  void VelkFireEvents();
  void VelkFinalize();
  void VelkRegisterEvent(int32_t event_id, IVelkEvent* handler);
  void VelkUnregisterEvent(int32_t event_id, IVelkEvent* handler);
  IVelkFactory* VelkFactory();
  void VelkGetSdkVersion(VelkString* version);
  // The launcher's version: appended to `out`, or "0.0.0.0" when unknown.
  void GetPLCHVersionInfo(std::string* out) const;

  // Platform packages, pumped on the game thread.
  void OnReceivePlatformPackage(
      uint32_t pipe_id,
      const velk_game_protocol::VelkGameMessage* message) override;
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

  // Applies the start-up information (command 100, or the tool-mode file);
  // true when it was accepted.
  bool ReceiveGameInitializeInfo(
      const velk_game_protocol::VelkGameInitializeInfo& info);
  bool InitToolMode(const std::string& path);
  void NotifyGameInitializeResult(uint64_t game_id);

  bool init_info_received() const { return init_info_received_; }
  uint32_t app_type() const { return app_type_; }
  uint32_t platform_pipe_id() const { return platform_pipe_id_; }
  uint32_t platform_state() const;
  bool need_network() const { return need_network_; }
  bool support_report_qos_for_game() const {
    return support_report_qos_for_game_;
  }
  const GameCredentialRecord& game_credential() const {
    return game_credential_;
  }
  // The crash handler's settings from the start-up information, kept for
  // the crash component: it installs from them once it joins.
  struct CrashInstallInfo {
    bool callback_switch = false;
    uint32_t detail_buffer_size = kDefaultCrashDetailBufferSize;
    std::vector<std::string> files;
    bool offline = false;
  };
  const CrashInstallInfo* crash_install_info() const {
    return crash_install_info_.get();
  }
  uint64_t frame_ms() const { return clock_.ms(); }
  const GameComponentLoader& component_loader() const {
    return component_loader_;
  }
  // The names of the steps a phase ran last, in order ("initialize",
  // "fire_events", "finalize"), for the library's tests.
  const std::vector<const char*>& steps_run(const std::string& phase) const;

  // Shortens the handshake, for tests that must not wait 6 seconds.
  void SetHandshakeRounds(int rounds) { handshake_rounds_ = rounds; }
  // The utilities the steps drive (the library's own by default), for tests
  // that hold their own.
  void SetUtils(VelkUtils* utils) {
    utils_ = utils;
    utilities_due_ = nullptr;
  }
  void SetOnlineTimeMgr(VelkGameOnlineTimeMgr* mgr) { online_time_ = mgr; }

  // A step of a phase: it runs when `when` holds (null: always). A step
  // whose `run` is null belongs to a component that has not joined the
  // library yet and is skipped in its place.
  struct Step {
    const char* name;
    bool (Pimpl::*when)() const;
    void (Pimpl::*run)();
  };

  // Conditions and steps of the phase tables, and the handlers of the
  // command table; public only so the tables can name them.
  // Step conditions.
  bool IsGame() const { return app_type_ == kAppTypeGame; }
  bool IsOnline() const;
  bool IsGameOnlineWithNetwork() const;
  bool NeedNetwork() const { return need_network_; }
  bool ToolModeSelfDownload() const { return tool_mode_ && self_download_; }
  bool InitInfoReceived() const { return init_info_received_; }
  bool ReportQosAtQuit() const { return send_qos_at_quit_; }

  // Steps the mediator runs itself.
  void NotifyInitializeResultStep();
  void SetGameStateStep();
  void PostBeginHeartbeat();
  void TickHeartBeat();
  // The listed game servers' heartbeat, in every process.
  void UpdateGameServerHelper();
  void UpdateGameServerHeartbeat();
  void UpdateInGamePurchase();
  void InitializeInGamePurchase();
  void TickDownloads();
  void PostEndHeartbeat();
  void StartUtilities();
  // The player joins the pipe's listeners and hears the revenue rate.
  void InitializePlayer();
  // Also makes OnPopupWindowResponse the handler of event 212001.
  void InitPopupWindowMgr();
  void InitializeBrowserHelper();
  // The handler of the popup-window manager's event 212001: logs the
  // popup's game, window id, event tag, window type and response.
  static void OnPopupWindowResponse(const EventBase* event);
  void UpdateUtilities();
  void ExpireDlcRequests();
  void LogInitializeSuccess();
  void ReadPerformanceCounter();
  void AdvanceFrameClock();
  // True when the frame has nothing to do past its clock: nothing marked,
  // no timed step due, every step's first pass behind it.
  bool IdleFrame() const;
  // True when the frame's marked work is of `kinds` alone (frame_work
  // kinds), no timed step is due and every step's first pass is behind it.
  bool FrameHasOnly(uint32_t kinds) const;
  // After a whole frame: the earliest of the timed steps' due times.
  void GatherDueTimes();
  void RunTaskCompletions();
  void PeekEvents();
  void PumpPipes();
  void RefreshTickets();
  void EndFrame();
  void StopTaskPool();
  void UninstallCrashHandler();
  void ReportSessionLength();
  void FinalizePipes();
  void UnloadTextFilter();
  void StopSmallObjectService();
  void StartCacheDataMgr();
  void ApplyRevenueRate();
  // The friends component reads its ids and clears the played-game record;
  // the refresh is its inner update.
  void InitializeFriends();
  // The played-game record holds no room and no game server at shut-down.
  void ClearPlayedGameRecord();
  void RefreshFriends();
  void LoadComponents();
  void UnloadComponents();
  void StopOnlineTime();
  // The network module: started when the platform enables it, given the
  // player as master id in game mode while online, stopped at finalize.
  void InitializeNetwork();
  void SetNetworkMasterId();
  void UninitializeNetwork();
  // Packets between room members: the peer-to-peer callbacks.
  void InitRoomChatDataMgr();
  void UninitRoomChatDataMgr();
  void StopServiceLayer();
  // The overlay library's binding (cross_steps.cc).
  void InitializeCrossChannel();
  void FinalizeCrossChannel();
  void FinalizeVoiceHelper();
  void ExpireVoiceReplies();
  bool cross_available() const { return cross_available_; }
  // The overlay windows and text input (overlay_steps.cc).
  void SetFloatingWindowFlag();
  void UpdateTextInput();
  void DisableImeCapture();
  void ReceiveFloatWindowPackage(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveSoftKeyboardPackage(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  // The mediator's part in QoS (qos_steps.cc).
  void ReportOfflineQos();
  void ReportInitializeQos();
  void FlushQos();
  void DecideQosAtQuit();
  void SendQosAtQuit();
  void StopQosReporter();
  void ReleaseLogger();

  // The mediator's own command handlers.
  void ReceiveGameInitializeInfo(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveGameServerInitializeInfo(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveGameConfigInfo(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveSubscriptionNotify(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveInGamePurchaseWindowCreate(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveInGamePurchaseResult(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveInGamePurchaseWindowClose(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveIMChannelStateChanged(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceivePopupWindowResponse(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveBrowserPackage(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveIMMsg(uint32_t pipe_id,
                    const velk_game_protocol::VelkGameMessage& message);
  void ReceiveUpdatePlatformState(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveUpdateSignTicket(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveUpdatePlayerAdultInfo(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void DispatchPushMessage(uint32_t pipe_id,
                           const velk_game_protocol::VelkGameMessage& message);
  void ReceivePushMessage(uint32_t pipe_id,
                          const velk_game_protocol::VelkGameMessage& message);
  // Commands 131, 135, 148, 149 and 152 and the friends' pushed messages.
  void ReceiveFriendsPackage(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  // Commands 150 and 151: the platform's answers to the users' windows.
  void ReceiveUsersPackage(uint32_t pipe_id,
                           const velk_game_protocol::VelkGameMessage& message);
  void ReceiveDirtyCheckDatabase(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveScreenshotPackage(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveJoystickConfig(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveDlcPackage(uint32_t pipe_id,
                         const velk_game_protocol::VelkGameMessage& message);
  void ReceiveCloudStorageEnable(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  // The zone tree (155) and the chat groups (156) for their helpers.
  void ReceiveZoneServerInfo(
      uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message);
  void ReceiveGroupInfo(uint32_t pipe_id,
                        const velk_game_protocol::VelkGameMessage& message);
  // The platform's download replies go on to the servers this game launched.
  void ForwardDownloadReply(uint32_t pipe_id,
                            const velk_game_protocol::VelkGameMessage& message);

  // A row of the command table: commands `first` to `last` go to `handler`;
  // a null handler is a receiver of another component that has not joined
  // the library yet, and the package is left to the other listeners.
  struct Route {
    uint32_t first;
    uint32_t last;
    void (Pimpl::*handler)(uint32_t pipe_id,
                           const velk_game_protocol::VelkGameMessage& message);
  };

 private:
  // True (and the reason written) once VelkFinalize has run.
  bool RefuseAfterFinalize(const char* entry) const;
  bool ReadSdkVersion(std::string* text) const;
  // The platform pipe the command line names, as ParseCommandLine will set
  // it; 0 in tool mode. It logs nothing: the logger is not started yet.
  uint32_t PipeIdAhead(uint64_t game_id, int32_t argc, char** argv) const;
  bool ParseCommandLine(uint64_t game_id, int32_t argc, char** argv);
  // In game mode, with the player, the game and the user data folder.
  void InitDlcHelper();
  // The QoS header and client mode of the start-up information.
  void ApplyQosHeader(const velk_game_protocol::VelkGameInitializeInfo& info);
  void ApplyQosClientMode(uint32_t platform_state);
  // The crash handler is set up twice during the start-up information; the
  // crash component takes the last settings.
  void SetUpCrashHandler(const CrashInstallInfo& settings);
  // The crash handler's install, its callback, files and removal.
  void SetupCrashReportSystem(const CrashInstallInfo& settings);
  bool InitCrashRpt(uint32_t detail_buffer_size);
  bool SetupCrashFileLists(const std::vector<std::string>& files);
  bool ExpandCrashFilePath(const std::u16string& path, std::u16string* out);
  // Runs inside the crash handler (a signal handler, as a rule): it only
  // writes the debugger output and calls the game's crash callback.
  static int VelkCrashMainCallback(crash::CrashCallbackInfo* info);
  // The SDK's and the launcher's versions, for the service parameters.
  void ApplyServiceVersions();
  void OpenLogFile();
  void ReadLogLevel();
  // Runs the steps whose condition holds, in order, naming each in `record`.
  void RunSteps(std::vector<const char*>* record, const Step* steps,
                size_t count);
  VelkUtils& Utils();
  VelkGameOnlineTimeMgr& OnlineTime();

  bool base_inited_ = false;
  bool finalized_ = false;
  bool init_info_received_ = false;
  uint64_t game_id_ = 0;
  FrameClock clock_;
  FrameTickReader tick_reader_;
  // The log stamp of this frame's clock read while no line and no code of
  // the game or of a component's completions has run since: the delivery
  // pass's first line takes it instead of a read of its own. 0: none.
  uint64_t frame_stamp_ = 0;
  // The game-server heartbeat has had its first pass, which starts its
  // clock; later passes reach it only once it has been set up.
  bool server_heartbeat_started_ = false;
  int64_t perf_start_ns_ = 0;
  bool perf_started_ = false;
  uint32_t app_type_ = kAppTypeGame;
  uint32_t platform_pipe_id_ = 0;
  int log_level_ = 4;
  bool tool_mode_ = false;
  bool self_download_ = false;
  bool support_report_qos_for_game_ = false;
  bool need_network_ = false;
  bool send_qos_at_quit_ = false;
  bool initialize_ok_ = false;
  bool qos_mode_set_ = false;
  // Whether the overlay library came up; the floating windows depend on it.
  bool cross_available_ = false;
  uint32_t game_online_time_count_minutes_ = 0;
  int handshake_rounds_ = kHandshakeRounds;
  std::string launch_command_line_;
  GameCredentialRecord game_credential_;
  std::shared_ptr<class VelkHeartbeat> heartbeat_;
  VelkUtils* utils_ = nullptr;  // null: the library's own
  // The timed steps' due times, looked up on the first frame: a frame
  // between due times reads these words and calls into none of the
  // components, whose code and state have gone cold since the last frame.
  const frame_work::DueTime* qos_due_ = nullptr;
  const frame_work::DueTime* tickets_due_ = nullptr;
  const frame_work::DueTime* utilities_due_ = nullptr;
  VelkGameOnlineTimeMgr* online_time_ = nullptr;  // null: the library's own
  PlatformTicketRecord platform_ticket_;
  std::unique_ptr<CrashInstallInfo> crash_install_info_;
  bool crash_handler_installed_ = false;
  bool crash_files_added_ = false;
  GameComponentLoader component_loader_;

  // Guards the platform state: command 117 changes it on the game thread,
  // components read it from theirs.
  mutable std::recursive_mutex platform_state_lock_;
  uint32_t platform_state_ = 2;

  std::vector<const char*> steps_initialize_;
  std::vector<const char*> steps_fire_events_;
  std::vector<const char*> steps_finalize_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_MEDIATOR_VELK_GAME_MEDIATOR_PIMPL_H_
