// The process's one DLC helper. In a game it answers the game's queries from
// the DLC list the platform client sent and forwards install and removal
// requests; inside the platform client it keeps each game's install-state
// file, merges the store's list, pushes it to the game and runs removals.
#ifndef VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/dlc/velk_sdk_dlc_helper.h"

namespace velk {

// How the helper reaches a game's pipe. The default is the process's
// NamedPipeMgr; a platform client with its own pipe writer points it there.
struct DlcPipeHook {
  std::function<bool(uint32_t pipe_id)> is_available;
  std::function<bool(uint32_t pipe_id,
                     const velk_game_protocol::VelkGameMessage& message)>
      send;
};

// Game role: every call on the game's thread, the platform commands from the
// pipe pump. Platform role: the platform client's thread, and a removal on a
// task-pool worker. The implementation's list lock guards the list and every
// other field but the two request flags, which are atomic.
class VelkDlcHelper : public IVelkSDKDlcHelper {
 public:
  static VelkDlcHelper& GetInstance();

  // A helper of its own, for tests; the library uses GetInstance.
  VelkDlcHelper();
  ~VelkDlcHelper() override;
  VelkDlcHelper(const VelkDlcHelper&) = delete;
  VelkDlcHelper& operator=(const VelkDlcHelper&) = delete;

  // IVelkDlcHelper.
  VelkResult AsyncCheckAllDlcsStateReady(const VelkString& user_data) override;
  bool IsDlcInstalled(VelkDlcID dlc_id,
                      VelkString* install_folder = nullptr) override;
  uint32_t GetDlcCount() override;
  bool GetDlcInfo(uint32_t index, VelkDlcInfo* dlc_info) override;
  bool AsyncInstallDlc(VelkDlcID dlc_id, const VelkString& user_data) override;
  bool AsyncRemoveDlc(VelkDlcID dlc_id, const VelkString& user_data) override;

  // IVelkSDKDlcHelper.
  bool Init(const DlcHelperInitParam& param) override;
  uint32_t GetDlcCount(VelkID velk_id) override;
  bool GetXkqDlcInfo(VelkID velk_id, uint32_t index,
                     XkqDlcInfo* dlc_info) override;
  bool RemoveDlc(VelkDlcID dlc_id, VelkID velk_id) override;
  bool RemoveDlcInfo(VelkDlcID dlc_id) override;
  void SetDlcInfoJson(VelkGameID game_id, const char* json_text) override;
  bool SyncDlcInfoToGame(VelkGameID game_id) override;

  // A copy of the record of `dlc_id`; false when there is none.
  bool GetDlcInfoById(VelkDlcID dlc_id, VelkDlcStateInfo* out);
  // Puts a record into the list: a whole copy with `update_all`, otherwise
  // merged into the record of the same id (appended when there is none).
  void UpdateDlcInfo(const VelkDlcStateInfo& info, bool update_all);
  // The install-state file of a game, in the platform role.
  bool SaveDlcInstallFile(VelkGameID game_id);
  bool ParseDlcInstallFile(VelkGameID game_id, bool reparse);
  void ResetDlcInfo(VelkGameID game_id);
  // The commands 120, 121, 122, 129 and 130 of the platform client.
  void ReceivePackageFromPlatform(
      const velk_game_protocol::VelkGameMessage* message);

  void SetPipeHook(DlcPipeHook hook);

  // An install the platform client has not answered for this long (no
  // start result or progress of the DLC asked for) ends with its failure
  // event (17003, result 1): the client answers a request at once, as it
  // opens its purchase window within 15 s.
  static constexpr uint64_t kRequestTimeoutMs = 15000;
  // Once started, an install without progress or result for this long ends
  // the same way: a download that stalled this long is not coming back.
  static constexpr uint64_t kInstallSilenceTimeoutMs = 60000;
  // A removal without its result for the uninstall program's time limit
  // (VELK_DLC_UNINSTALL_TIMEOUT_MS, default 60 s) plus kRequestTimeoutMs
  // ends with its failure event (17005, result 1).
  static uint64_t RemovalTimeoutMs();
  // Game role, on the game's thread once a frame: fires the failure event of
  // a request whose answer is overdue. No result code.
  void ExpireOverdueRequests();
  // Moves the clock of the time-out on; for tests. From the first call on
  // it stands still between calls.
  void AdvanceClockForTesting(uint64_t ms);

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

// The pipe of a game: the low 32 bits of its id plus 1,500,000,000.
uint32_t DlcGamePipeId(uint64_t game_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_DLC_VELK_DLC_HELPER_H_
