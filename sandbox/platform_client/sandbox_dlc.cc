/*
 * Plays the platform's side of the DLC exchange by driving the process-wide VelkDlcHelper. Start
 * connects the helper's outgoing messages to `send_` and runs a thread that delivers events;
 * OnMessage then hands each request to its handler. A list request sets up the helper and stores
 * the player id that later installs and removals read, so it belongs before them. Installs are
 * simulated from start to end inside the call. An accepted removal finishes later: its answer
 * leaves through the pipe hook, and its finished event is passed to `note_`.
 */
#include "sandbox/platform_client/sandbox_dlc.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/string_util.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/dlc/velk_sdk_dlc_helper.h"
#include "sdk/modules/velk_share/service/appstore_info.h"

namespace velk::sandbox {

using velk_game_protocol::VelkGameMessage;
namespace fs = std::filesystem;

SandboxDlc::SandboxDlc(std::string user_data_dir, std::string store_list,
                       std::map<uint64_t, std::string> store_lists, Send send,
                       Note note)
    : user_data_dir_(std::move(user_data_dir)),
      store_list_(store_list.empty() ? R"({"data":{"dlc_list":[]}})"
                                     : std::move(store_list)),
      store_lists_(std::move(store_lists)),
      send_(std::move(send)),
      note_(std::move(note)) {}

// The pump is joined before the callback is removed, so the pump cannot be inside OnVelkEvent
// while this object goes away. The join can take one 20 ms sleep plus the events in hand. Without
// a Start there is no thread to join.
SandboxDlc::~SandboxDlc() {
  // A removal still running answers into nothing rather than into us.
  VelkDlcHelper::GetInstance().SetPipeHook({});
  stop_ = true;
  if (pump_.joinable()) pump_.join();
  CallbackMgr::Instance().RemoveCallback(kVelkEventDlcUninstallFinished, this);
}

// Call it once: assigning a new thread over a running `pump_` would terminate the process. The
// hook and callback are in place before the pump delivers its first event, and both refer to this
// object until the destructor clears them.
void SandboxDlc::Start() {
  VelkDlcHelper::GetInstance().SetPipeHook(
      {[](uint32_t) { return true; },
       [this](uint32_t, const VelkGameMessage& message) {
         return send_(message);
       }});
  CallbackMgr::Instance().AddCallback(kVelkEventDlcUninstallFinished, this);
  pump_ = std::thread([this] {
    while (!stop_) {
      CallbackMgr::Instance().PeekEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

// The id is checked first because the cast to DlcUninstallFinished is unchecked.
void SandboxDlc::OnVelkEvent(int32_t event_id, EventBase* event) {
  if (event_id != kVelkEventDlcUninstallFinished) return;
  auto* finished = static_cast<velk_event::DlcUninstallFinished*>(event);
  note_("dlc_uninstall_finished", finished->dlc_id.id,
        static_cast<int>(finished->result));
}

// Other commands are ignored without an answer.
void SandboxDlc::OnMessage(const VelkGameMessage& message) {
  switch (message.cmd()) {
    case velk_game_protocol::VELK_GX_GET_DLCLIST:
      GetDlcList(message.get_dlc_list().game_id(),
                 message.get_dlc_list().user_id());
      break;
    case velk_game_protocol::VELK_GX_INSTALL_DLC:
      Install(message.install_dlc().game_id(), message.install_dlc().dlc_id());
      break;
    case velk_game_protocol::VELK_GX_UNINSTALL_DLC:
      Remove(message.uninstall_dlc().game_id(),
             message.uninstall_dlc().dlc_id());
      break;
    default:
      break;
  }
}

void SandboxDlc::GetDlcList(uint64_t game_id, uint64_t user_id) {
  {
    // The lock covers only the id, not the helper calls below. The latest player to ask for a list
    // becomes the one that installs and removals use.
    std::lock_guard<std::mutex> lock(mutex_);
    velk_id_ = user_id;
  }
  AppstoreInfo::GameAuthorityInfo credential;
  credential.game_id = game_id;
  credential.velk_id = user_id;
  credential.game_credential.game_id = game_id;
  credential.game_credential.velk_id = user_id;
  AppstoreInfo::Instance().AddGameAuthorityInfo(credential);

  VelkDlcHelper& helper = VelkDlcHelper::GetInstance();
  DlcHelperInitParam param;
  param.is_platform = 1;
  param.reparse = 1;
  param.game_id = game_id;
  // Init keeps the folder that holds the path it is given.
  std::u16string path =
      Utf8ToWide((fs::path(user_data_dir_) / "velk_user.dat").string());
  // Cuts an overlong path to kPathChars - 1 UTF-16 units and leaves a shorter one as it is;
  // std::copy writes no terminator itself.
  path.resize(std::min(path.size(), DlcHelperInitParam::kPathChars - 1));
  std::copy(path.begin(), path.end(), param.path);
  helper.Init(param);
  auto seeded = store_lists_.find(game_id);
  // The store list must be set before the sync below, which sends the game what the helper then
  // holds. A list seeded for this game wins over the general one.
  helper.SetDlcInfoJson(game_id, seeded != store_lists_.end()
                                     ? seeded->second.c_str()
                                     : store_list_.c_str());
  helper.SyncDlcInfoToGame(game_id);
}

// Nothing is downloaded: the start answer, the progress reports and the result all go out before
// this returns. An unknown DLC gets only the start answer, with result 1.
void SandboxDlc::Install(uint64_t game_id, uint64_t dlc_id) {
  VelkDlcHelper& helper = VelkDlcHelper::GetInstance();
  VelkDlcStateInfo record;
  bool known = helper.GetDlcInfoById(dlc_id, &record);
  VelkGameMessage start;
  start.set_cmd(velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT);
  start.mutable_start_install_dlc_result()->set_game_id(game_id);
  start.mutable_start_install_dlc_result()->set_dlc_id(dlc_id);
  start.mutable_start_install_dlc_result()->set_result(known ? 0 : 1);
  send_(start);
  if (!known) return;
  constexpr uint64_t kTotal = 3 * 1024;
  // Sends three reports: 1024, 2048 and 3072 of 3072 bytes.
  for (uint64_t finished = 1024; finished <= kTotal; finished += 1024) {
    VelkGameMessage progress;
    progress.set_cmd(velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS);
    auto* report = progress.mutable_install_dlc_progress();
    report->set_game_id(game_id);
    report->set_dlc_id(dlc_id);
    report->set_finished_bytes(finished);
    report->set_total_bytes(kTotal);
    report->set_speed(2048);
    send_(progress);
  }
  // The list goes out before the result, so the game's list shows the DLC
  // installed by the time it hears that the install finished.
  MarkInstalled(game_id, dlc_id);
  helper.SyncDlcInfoToGame(game_id);
  VelkGameMessage result;
  result.set_cmd(velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT);
  auto* answer = result.mutable_install_dlc_result();
  answer->set_game_id(game_id);
  answer->set_dlc_id(dlc_id);
  answer->set_version(record.version.c_str());
  answer->set_version_num(record.version_num);
  answer->set_result(0);
  send_(result);
}

// Records the install in the helper and then in its state file.
void SandboxDlc::MarkInstalled(uint64_t game_id, uint64_t dlc_id) {
  uint64_t velk_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    velk_id = velk_id_;
  }
  // The download lands in a folder of its own under the user data folder.
  fs::path folder =
      fs::path(user_data_dir_) / "dlc_content" / std::to_string(dlc_id);
  std::error_code ec;
  fs::create_directories(folder, ec);
  VelkDlcHelper& helper = VelkDlcHelper::GetInstance();
  VelkDlcStateInfo record;
  // Starts from the helper's current record so that the fields not set below keep their values.
  helper.GetDlcInfoById(dlc_id, &record);
  record.install_path = folder.string().c_str();
  DlcInstallInfo entry;
  entry.user_id = velk_id;
  entry.is_installed = true;
  entry.install_time = "2026-12-15 12:00:00";
  // Replaces the whole list of installs, so only the current player's entry remains.
  record.install_infos = {entry};
  helper.UpdateDlcInfo(record, false);
  // The save is given just the game id, so the record has to be updated in the helper first.
  helper.SaveDlcInstallFile(game_id);
}

// Returns without an answer when the helper accepts the removal, since that answer comes through
// the hook set in Start. Only a refusal is answered here. The id is copied out so that `mutex_` is
// not held during RemoveDlc.
void SandboxDlc::Remove(uint64_t game_id, uint64_t dlc_id) {
  uint64_t velk_id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    velk_id = velk_id_;
  }
  if (VelkDlcHelper::GetInstance().RemoveDlc(dlc_id, velk_id)) return;
  VelkGameMessage refused;
  refused.set_cmd(velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT);
  refused.mutable_uninstall_dlc_result()->set_game_id(game_id);
  refused.mutable_uninstall_dlc_result()->set_dlc_id(dlc_id);
  refused.mutable_uninstall_dlc_result()->set_result(1);
  send_(refused);
}

}  // namespace velk::sandbox
