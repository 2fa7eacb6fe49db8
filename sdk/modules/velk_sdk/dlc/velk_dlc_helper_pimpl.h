// The DLC helper's state and work: the DLC list with its lock, the queries
// and merges (velk_dlc_helper_pimpl.cc), the game role's requests and
// handlers (dlc_game_role.cc) and the platform role's file, list push and
// removal (dlc_platform_role.cc).
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sdk/common/velk_array.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"

namespace velk {

// `list_lock_` is re-entrant: a list handler merges through UpdateDlcInfo and
// a removal saves while holding it. It guards every field below but the two
// request flags. Events are fired and pipe messages sent after it is
// released, so no other component's lock is taken inside it.
class VelkDlcHelper::Pimpl : public std::enable_shared_from_this<Pimpl> {
 public:
  using Message = velk_game_protocol::VelkGameMessage;

  Pimpl();

  // The list and the queries.
  bool Init(const DlcHelperInitParam& param);
  uint32_t GetDlcCount(VelkID velk_id);
  bool GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info);
  bool GetXkqDlcInfo(VelkID velk_id, uint32_t index, XkqDlcInfo* dlc_info);
  bool IsDlcInstalled(VelkDlcID dlc_id, VelkString* install_folder);
  bool GetDlcInfoById(VelkDlcID dlc_id, VelkDlcStateInfo* out);
  void UpdateDlcInfo(const VelkDlcStateInfo& info, bool update_all);
  // UpdateDlcInfo's merge of `info` into one record.
  static void MergeKnown(VelkDlcStateInfo* record,
                         const VelkDlcStateInfo& info);
  uint64_t current_velk_id();

  // The game role.
  VelkResult AsyncCheckAllDlcsStateReady(const VelkString& user_data);
  bool AsyncInstallDlc(VelkDlcID dlc_id, const VelkString& user_data);
  bool AsyncRemoveDlc(VelkDlcID dlc_id, const VelkString& user_data);
  void ReceivePackageFromPlatform(const Message* message);

  // The platform role.
  bool SaveDlcInstallFile(uint64_t game_id);
  bool ParseDlcInstallFile(uint64_t game_id, bool reparse);
  void ResetDlcInfo(uint64_t game_id);
  bool RemoveDlcInfo(VelkDlcID dlc_id);
  void SetDlcInfoJson(uint64_t game_id, const char* json_text);
  bool ParseResponse(uint64_t game_id, const std::string& text);
  bool SyncDlcInfoToGame(uint64_t game_id);
  bool RemoveDlc(VelkDlcID dlc_id, VelkID velk_id);
  void DoRemoveDlc(uint64_t game_id, uint64_t velk_id, uint64_t dlc_id);

  void SetPipeHook(DlcPipeHook hook);

  // Game role, once a frame: ends an install or removal whose answer is
  // overdue with its failure event, so the game may ask again.
  void ExpireOverdueRequests();
  // Moves the helper's clock on; for tests of the time-out. From the first
  // call on the clock stands still between calls: a test's own steps, slow
  // on a loaded machine, must not move it past a deadline.
  void AdvanceClockForTesting(uint64_t ms) {
    if (!clock_held_) {
      held_clock_ms_ = NowMs();
      clock_held_ = true;
    }
    held_clock_ms_ += ms;
  }

 private:
  // An install or removal sent and not yet answered.
  struct Outstanding {
    uint64_t dlc_id = 0;
    uint64_t deadline_ms = 0;
  };
  uint64_t NowMs() const;
  // The answer's DLC is the one asked for; otherwise logged and false.
  bool MatchesOutstanding(const Outstanding& outstanding, bool flag,
                          uint64_t dlc_id, const char* method);
  // Takes the user data kept for `dlc_id` out of `map`; empty when none.
  static VelkString TakeUserData(std::map<uint64_t, VelkString>* map,
                                 uint64_t dlc_id);
  // Hands an event made with new to the callback manager.
  static void Fire(EventBase* event);
  // False, with the "still in" log of `method`, while a request runs.
  bool NoRequestOutstanding(const char* method);
  // True when `game_id` is the game this helper speaks for; `*velk_id` is
  // the current player.
  bool IsOwnGame(uint64_t game_id, uint64_t* velk_id);
  // Sends on the pipe of `game_id`; `method` names the caller in the logs.
  bool SendToGame(uint64_t game_id, const Message& message, const char* method);
  bool GetDlcListFromPlatform();
  void FireGetDlcListEvent();
  void OnDlcInfoList(const Message& message);
  void OnStartInstallDlcResult(const Message& message);
  void OnInstallDlcProgress(const Message& message);
  void OnInstallDlcResult(const Message& message);
  void OnUninstallDlcResult(const Message& message);
  // The game's install-state file, or an empty path without a folder.
  std::string InstallFilePath(uint64_t game_id);
  // Answers a removal: event 17005 here, the list and command 129 to the game.
  void FinishRemoval(uint64_t game_id, uint64_t velk_id, uint64_t dlc_id,
                     bool success);

  // The first record of `dlc_id` in list_, or null. Under list_lock_.
  VelkDlcStateInfo* FindListed(uint64_t dlc_id);
  // Appends to list_ and indexes the record. Under list_lock_.
  void AppendListed(const VelkDlcStateInfo& info);

  std::recursive_mutex list_lock_;
  VelkArray<VelkDlcStateInfo> list_;
  // Where each id's first record stands in list_, which only grows: a list
  // of thousands of ids merges without a pass over what is known already,
  // and one id never gets a second record from a list.
  std::unordered_map<uint64_t, uint32_t> listed_;
  std::map<uint64_t, std::string> user_data_paths_;  // UTF-8 folders
  std::map<std::string, std::string> parsed_files_;
  std::map<uint64_t, VelkString> install_user_data_;
  std::map<uint64_t, VelkString> uninstall_user_data_;
  std::atomic<bool> uninstalling_{false};
  std::atomic<bool> installing_{false};
  Outstanding install_outstanding_;  // game thread only
  Outstanding removal_outstanding_;  // game thread only
  bool clock_held_ = false;          // by a test, see AdvanceClockForTesting
  uint64_t held_clock_ms_ = 0;
  DlcHelperInitParam init_param_;
  uint64_t current_velk_id_ = 0;
  bool game_role_ = false;
  bool list_ready_ = false;
  bool check_all_requested_ = false;
  VelkString check_all_user_data_;
  DlcPipeHook pipe_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_PIMPL_H_
