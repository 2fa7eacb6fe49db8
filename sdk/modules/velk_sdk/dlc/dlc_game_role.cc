// The game role: the list request, the list the platform client pushes, the
// install and removal requests and the events of their answers. Everything
// here runs on the game's thread.
#include <chrono>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/frame_work.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper_pimpl.h"

namespace velk {

using Pimpl = VelkDlcHelper::Pimpl;
using velk_game_protocol::VelkGameMessage;

namespace {

// Notices: an install's progress.
const NoticeIds kNotices{kVelkEventDlcInstallProgress};

// %llu takes an unsigned long long, while uint64_t is unsigned long on some 64-bit platforms; the
// cast keeps the log arguments matched to their format on both.
unsigned long long Ull(uint64_t value) {
  return static_cast<unsigned long long>(value);
}

}  // namespace

// Copies the text kept for a DLC and erases it from the map, so a second take for the same id
// gives an empty string. An id that was not recorded gives an empty string too. The callers in
// this file hold list_lock_ around the call, since the maps are filled under that lock.
VelkString Pimpl::TakeUserData(std::map<uint64_t, VelkString>* map,
                               uint64_t dlc_id) {
  VelkString user_data;
  auto found = map->find(dlc_id);
  if (found != map->end()) {
    user_data = found->second;
    map->erase(found);
  }
  return user_data;
}

// Hands the event over under its own id. The events here are allocated with new, and no caller
// touches one after this call.
void Pimpl::Fire(EventBase* event) {
  CallbackMgr::Instance().FireEvent(event->get_event_id(), event);
}

// One install or one removal may wait at a time, and either blocks both kinds: with an install
// running, AsyncRemoveDlc is refused as well. The outstanding records hold a single id each, so a
// second request would overwrite the first one's id and deadline.
bool Pimpl::NoRequestOutstanding(const char* method) {
  if (installing_) {
    VELK_LOGF_TRACE("[VelkDlcHelper][%s] still in Installing", method);
    return false;
  }
  if (uninstalling_) {
    VELK_LOGF_TRACE("[VelkDlcHelper][%s] still in UnInstalling", method);
    return false;
  }
  return true;
}

// Milliseconds on the steady clock, which changes of the wall clock do not move, so a deadline
// can't jump. The value is good only for comparing with other NowMs() values. While clock_held_ is
// set, time stands still at held_clock_ms_.
uint64_t Pimpl::NowMs() const {
  if (clock_held_) return held_clock_ms_;
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// True only if a request of this kind is waiting and the answer names its DLC. With DLC 5
// outstanding, an answer for DLC 6 is logged and refused, and the request for 5 goes on waiting.
// The flag counts as well as the id, because the record keeps its last id after the request has
// ended; the log shows 0 in that case.
bool Pimpl::MatchesOutstanding(const Outstanding& outstanding, bool flag,
                               uint64_t dlc_id, const char* method) {
  if (flag && outstanding.dlc_id == dlc_id) return true;
  // An answer to nothing the game asked must not tell it something it did
  // not ask about, nor end the request that is outstanding.
  VELK_LOGF_ERROR(
      "[VelkDlcHelper][%s] answer matches no request, dlc_id:%llu, "
      "outstanding:%llu",
      method, Ull(dlc_id), Ull(flag ? outstanding.dlc_id : 0));
  return false;
}

// Ends requests whose answer did not come by the deadline, so that the game gets a finish event
// with kFailure and may ask again. The time is read once for both checks, and a deadline equal to
// it has already passed: one of 5000 expires at 5000, not at 5001. An answer that comes after this
// finds the flag cleared and is refused by MatchesOutstanding.
void Pimpl::ExpireOverdueRequests() {
  const uint64_t now = NowMs();
  if (installing_ && now >= install_outstanding_.deadline_ms) {
    uint64_t dlc_id = install_outstanding_.dlc_id;
    VELK_LOGF_ERROR("[VelkDlcHelper]install not answered in time, dlc_id:%llu",
                    Ull(dlc_id));
    auto* event = new velk_event::DlcInstallFinished();
    {
      std::lock_guard<std::recursive_mutex> lock(list_lock_);
      event->game_id = init_param_.game_id;
      event->velk_id = current_velk_id_;
      event->user_data = TakeUserData(&install_user_data_, dlc_id);
    }
    event->dlc_id = dlc_id;
    event->result = kFailure;
    // The flag goes down before the event goes out, so whoever handles the event can already start
    // a new request.
    installing_ = false;
    Fire(event);
  }
  if (uninstalling_ && game_role_ && now >= removal_outstanding_.deadline_ms) {
    uint64_t dlc_id = removal_outstanding_.dlc_id;
    VELK_LOGF_ERROR("[VelkDlcHelper]removal not answered in time, dlc_id:%llu",
                    Ull(dlc_id));
    auto* event = new velk_event::DlcUninstallFinished();
    {
      std::lock_guard<std::recursive_mutex> lock(list_lock_);
      event->game_id = init_param_.game_id;
      event->velk_id = current_velk_id_;
      event->user_data = TakeUserData(&uninstall_user_data_, dlc_id);
    }
    event->dlc_id = dlc_id;
    event->result = kFailure;
    uninstalling_ = false;
    Fire(event);
  }
  // A request that is still waiting needs a later look at its deadline, so the mark is set again
  // here, as it was when the request began.
  if (installing_ || uninstalling_) frame_work::Mark(frame_work::kDlcRequests);
}

// Tells whether a message is about this game and fetches the player id under the same lock. The id
// is written even when the answer is false.
bool Pimpl::IsOwnGame(uint64_t game_id, uint64_t* velk_id) {
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  *velk_id = current_velk_id_;
  return game_id == init_param_.game_id;
}

// Asks the platform client for the current player's list. True means the request was sent; the
// list itself comes in later through OnDlcInfoList. The lock covers only the reading of the ids
// and is released before the send.
bool Pimpl::GetDlcListFromPlatform() {
  VelkGameMessage message;
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    game_id = init_param_.game_id;
    message.set_cmd(velk_game_protocol::VELK_GX_GET_DLCLIST);
    message.mutable_get_dlc_list()->set_game_id(game_id);
    message.mutable_get_dlc_list()->set_user_id(current_velk_id_);
  }
  return SendToGame(game_id, message, "GetDlcListFromPlatform");
}

// Notes that the game wants to hear when the list is ready. If a list has already come in, the
// event fires from here; otherwise OnDlcInfoList fires it later. A second call before that
// replaces the user data, and the two calls share one event. The return value is kSuccess in both
// cases and says nothing about the list.
VelkResult Pimpl::AsyncCheckAllDlcsStateReady(const VelkString& user_data) {
  bool ready = false;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    check_all_requested_ = true;
    check_all_user_data_ = user_data;
    ready = list_ready_;
  }
  if (ready) FireGetDlcListEvent();
  return kSuccess;
}

void Pimpl::FireGetDlcListEvent() {
  auto* event = new velk_event::CheckAllDlcsStateReadyResult();
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    // Each pushed list ends up here, whether or not the game asked. Without a pending request the
    // unused event is deleted and nothing is fired. Testing and clearing the flag under one lock
    // gives a request exactly one event.
    if (!check_all_requested_) {
      delete event;
      return;
    }
    VELK_LOG_TRACE("[VelkDlcHelper]FireGetDlcListEvent, call");
    check_all_requested_ = false;
    event->velk_id = current_velk_id_;
    event->game_id = init_param_.game_id;
    event->user_data = check_all_user_data_;
    event->result = kSuccess;
  }
  Fire(event);
}

// Entry point for messages from the platform client. The first switch lets through only known
// commands that carry their payload, the second passes them to their handlers. A new command needs
// a case in both: with one in the second alone, the default of the first would drop it.
void Pimpl::ReceivePackageFromPlatform(const VelkGameMessage* message) {
  if (message == nullptr) return;
  // An envelope without its payload would read as an answer about DLC 0
  // of game 0 with result 0.
  bool present = true;
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS:
      present = message->has_install_dlc_progress();
      break;
    case velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT:
      present = message->has_install_dlc_result();
      break;
    case velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT:
      present = message->has_start_install_dlc_result();
      break;
    case velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT:
      present = message->has_uninstall_dlc_result();
      break;
    case velk_game_protocol::VELK_XG_DLC_INFO_LIST:
      present = message->has_dlc_info_list();
      break;
    default:
      return;
  }
  if (!present) {
    VELK_LOGF_ERROR(
        "[VelkDlcHelper]ReceivePackageFromPlatform, cmd %d "
        "without its payload",
        static_cast<int>(message->cmd()));
    return;
  }
  switch (message->cmd()) {
    case velk_game_protocol::VELK_XG_INSTALL_DLC_PROGRESS:
      OnInstallDlcProgress(*message);
      break;
    case velk_game_protocol::VELK_XG_INSTALL_DLC_RESULT:
      OnInstallDlcResult(*message);
      break;
    case velk_game_protocol::VELK_XG_START_INSTALL_DLC_RESULT:
      OnStartInstallDlcResult(*message);
      break;
    case velk_game_protocol::VELK_XG_UNINSTALL_DLC_RESULT:
      OnUninstallDlcResult(*message);
      break;
    case velk_game_protocol::VELK_XG_DLC_INFO_LIST:
      OnDlcInfoList(*message);
      break;
    default:
      break;
  }
}

// Merges a pushed list into the held one. DLCs the push does not name stay in the list, as nothing
// is removed here. A list for another game is dropped before it can mark the list as ready.
void Pimpl::OnDlcInfoList(const VelkGameMessage& message) {
  const auto& list = message.dlc_info_list();
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    if (list.game_id() != init_param_.game_id) return;
    for (const auto& info : list.dlc_info()) {
      VelkDlcStateInfo built;
      built.game_id = init_param_.game_id;
      built.dlc_id = info.dlc_id();
      built.version.SetValue(info.version().c_str());
      built.version_num = info.version_num();
      built.install_path.SetValue(info.install_path().c_str());
      built.sub_path.SetValue(info.dlc_sub_path().c_str());
      built.name.SetValue(info.name().c_str());
      built.description.SetValue(info.description().c_str());
      built.product_id = info.product_id();
      built.original_price = info.original_price();
      built.discount_price = info.discount_price();
      DlcInstallInfo entry;
      entry.user_id = current_velk_id_;
      entry.is_installed = info.is_installed() > 0;
      if (VelkDlcStateInfo* listed = FindListed(built.dlc_id)) {
        // The list speaks for the current player only; other players'
        // entries stay as they are.
        VelkDlcStateInfo& held = *listed;
        // The assignment of built below replaces the whole record, install entries included, so
        // these are moved out first and put back after. Example: the record holds players 7 and 9,
        // both installed, and the push for player 7 says 0. Player 7 becomes not installed, player
        // 9 stays installed, and player 7's install_time is kept because only is_installed is
        // changed.
        std::vector<DlcInstallInfo> entries = std::move(held.install_infos);
        bool seen = false;
        for (DlcInstallInfo& e : entries) {
          if (e.user_id != current_velk_id_) continue;
          e.is_installed = entry.is_installed;
          seen = true;
        }
        if (!seen) entries.push_back(entry);
        held = built;
        held.install_infos = std::move(entries);
      } else {
        built.install_infos.push_back(entry);
        AppendListed(built);
      }
    }
    VELK_LOGF_TRACE(
        "[VelkDlcHelper]UpdateDlcInfo, size = [%u], update_all = [%u]",
        list_.size(), 1u);
    // An empty list counts as ready too: the game has its answer, namely that there are no DLCs.
    list_ready_ = true;
  }
  FireGetDlcListEvent();
}

// Sends an install request and records it as outstanding. True means the request was sent or the
// DLC is already installed; in the second case nothing is recorded and no finish event follows.
bool Pimpl::AsyncInstallDlc(VelkDlcID dlc_id, const VelkString& user_data) {
  VELK_LOGF_TRACE("[VelkDlcHelper][AsyncInstallDlc] Call, dlc_id:%llu",
                  Ull(dlc_id.id));
  if (!NoRequestOutstanding("AsyncInstallDlc")) return false;
  if (IsDlcInstalled(dlc_id, nullptr)) {
    VELK_LOG_TRACE("[VelkDlcHelper][AsyncInstallDlc] Already Installed");
    return true;
  }
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    game_id = init_param_.game_id;
  }
  if (game_id == 0) {
    VELK_LOG_ERROR("[VelkDlcHelper]AsyncInstallDlc, game id is 0");
    return false;
  }
  if (VelkSDKGlobal::Instance().IsOfflineMode()) {
    VELK_LOG_ERROR("[VelkDlcHelper]AsyncInstallDlc, PlatformOffline");
    return false;
  }
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_INSTALL_DLC);
  message.mutable_install_dlc()->set_game_id(game_id);
  message.mutable_install_dlc()->set_dlc_id(dlc_id.id);
  if (!SendToGame(game_id, message, "AsyncInstallDlc")) return false;
  // The request is recorded only once the send has succeeded. Otherwise a failed send would leave
  // installing_ set and block further requests until the deadline. The first deadline is for the
  // start answer; that answer and later progress reports push it on.
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  install_user_data_[dlc_id.id] = user_data;
  install_outstanding_ = {dlc_id.id, NowMs() + kRequestTimeoutMs};
  installing_ = true;
  frame_work::Mark(frame_work::kDlcRequests);
  return true;
}

// Works like AsyncInstallDlc, but only in the game role and with a timeout of its own from
// RemovalTimeoutMs(). True means the request was sent; the outcome comes as DlcUninstallFinished.
bool Pimpl::AsyncRemoveDlc(VelkDlcID dlc_id, const VelkString& user_data) {
  VELK_LOG_TRACE("[VelkDlcHelper][AsyncRemoveDlc] Call");
  if (!NoRequestOutstanding("AsyncRemoveDlc")) return false;
  uint64_t game_id = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    if (!game_role_) {
      VELK_LOGF_ERROR(
          "[VelkDlcHelper]AsyncRemoveDlc, only for game, dlc_id=%llu",
          Ull(dlc_id.id));
      return false;
    }
    game_id = init_param_.game_id;
  }
  if (game_id == 0) {
    VELK_LOG_ERROR("[VelkDlcHelper]AsyncRemoveDlc, game id is 0");
    return false;
  }
  // Removals are not refused offline: the platform client checks the
  // player's entry and needs no backend for it.
  VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_UNINSTALL_DLC);
  message.mutable_uninstall_dlc()->set_game_id(game_id);
  message.mutable_uninstall_dlc()->set_dlc_id(dlc_id.id);
  if (!SendToGame(game_id, message, "AsyncRemoveDlc")) return false;
  std::lock_guard<std::recursive_mutex> lock(list_lock_);
  uninstall_user_data_[dlc_id.id] = user_data;
  removal_outstanding_ = {dlc_id.id, NowMs() + RemovalTimeoutMs()};
  uninstalling_ = true;
  frame_work::Mark(frame_work::kDlcRequests);
  return true;
}

void Pimpl::OnStartInstallDlcResult(const VelkGameMessage& message) {
  const auto& answer = message.start_install_dlc_result();
  uint64_t velk_id = 0;
  if (!IsOwnGame(answer.game_id(), &velk_id)) return;
  if (!MatchesOutstanding(install_outstanding_, installing_, answer.dlc_id(),
                          "OnStartInstallDlcResult")) {
    return;
  }
  // From here on the deadline measures silence, not the whole install: each matching progress
  // report moves it on again, so a long download does not expire while reports keep coming.
  install_outstanding_.deadline_ms = NowMs() + kInstallSilenceTimeoutMs;
  auto* event = new velk_event::DlcInstallStartResult();
  event->velk_id = velk_id;
  event->dlc_id = answer.dlc_id();
  event->game_id = answer.game_id();
  event->result = kSuccess;
  if (answer.result() != 0) {
    event->result = kFailure;
    // A start that failed ends the request: the game may ask again.
    installing_ = false;
  }
  Fire(event);
}

// Passes a progress report on to the game as an event.
void Pimpl::OnInstallDlcProgress(const VelkGameMessage& message) {
  const auto& report = message.install_dlc_progress();
  uint64_t velk_id = 0;
  if (!IsOwnGame(report.game_id(), &velk_id)) return;
  // Progress is news, not an answer: it is passed on for any DLC the
  // platform client installs, and keeps the game's own request alive.
  if (installing_ && install_outstanding_.dlc_id == report.dlc_id()) {
    install_outstanding_.deadline_ms = NowMs() + kInstallSilenceTimeoutMs;
  }
  auto* event = new velk_event::DlcInstallProgress();
  event->velk_id = velk_id;
  event->result = kSuccess;
  event->dlc_id = report.dlc_id();
  event->game_id = report.game_id();
  VelkDlcInstallProgress& progress = event->progress;
  progress.finished_bytes = report.finished_bytes();
  progress.total_bytes = report.total_bytes();
  progress.speed = report.speed();
  // A total of 0 would divide by zero, so progress keeps its initial value then. Fractions are cut
  // off: 1 of 3 bytes gives 33. More than the total is passed on as it is, so 300 of 200 bytes
  // gives 150.
  if (report.total_bytes() != 0) {
    double percent = static_cast<double>(report.finished_bytes()) /
                     static_cast<double>(report.total_bytes()) * 100.0;
    // A report of more than the total must not wrap the percentage.
    progress.progress =
        percent >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(percent);
  }
  Fire(event);
}

// Ends the outstanding install with the platform client's result, where 0 is success. The held
// list is not changed here.
void Pimpl::OnInstallDlcResult(const VelkGameMessage& message) {
  const auto& answer = message.install_dlc_result();
  uint64_t velk_id = 0;
  if (!IsOwnGame(answer.game_id(), &velk_id)) return;
  if (!MatchesOutstanding(install_outstanding_, installing_, answer.dlc_id(),
                          "OnInstallDlcResult")) {
    return;
  }
  auto* event = new velk_event::DlcInstallFinished();
  event->game_id = answer.game_id();
  event->velk_id = velk_id;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    event->user_data = TakeUserData(&install_user_data_, answer.dlc_id());
  }
  event->dlc_id = answer.dlc_id();
  event->result = answer.result() == 0 ? kSuccess : kFailure;
  installing_ = false;
  Fire(event);
}

void Pimpl::OnUninstallDlcResult(const VelkGameMessage& message) {
  const auto& answer = message.uninstall_dlc_result();
  uint64_t velk_id = 0;
  if (!IsOwnGame(answer.game_id(), &velk_id)) return;
  // A mismatched answer leaves before TakeUserData, so the text kept for the waiting removal is
  // not used up.
  if (!MatchesOutstanding(removal_outstanding_, uninstalling_, answer.dlc_id(),
                          "OnUninstallDlcResult")) {
    return;
  }
  auto* event = new velk_event::DlcUninstallFinished();
  event->velk_id = velk_id;
  {
    std::lock_guard<std::recursive_mutex> lock(list_lock_);
    event->user_data = TakeUserData(&uninstall_user_data_, answer.dlc_id());
  }
  event->dlc_id = answer.dlc_id();
  event->game_id = answer.game_id();
  event->result = answer.result() == 0 ? kSuccess : kFailure;
  Fire(event);
  uninstalling_ = false;
}

}  // namespace velk
