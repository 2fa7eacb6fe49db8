// The public game information object the factory hands out: a forwarder to
// its implementation, with the counter operations the heartbeat uses.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/modules/velk_sdk_game/game/game_time_counting.h"
#include "sdk/public/velk_game.h"

namespace velk {

class VelkGame : public IVelkGame {
 public:
  class Pimpl;

  // Created with its implementation on the first call, on the game thread.
  static VelkGame& Instance();

  explicit VelkGame(std::shared_ptr<Pimpl> pimpl);
  ~VelkGame() override;

  VelkGameID GetGameID() override;
  VelkResult ReportGameContentDamaged(uint32_t flag) override;
  VelkResult GetGameInstallPath(VelkString* app_path) override;
  VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkString& user_data) override;
  VelkResult GetPlayerSelectedLanguageCode(VelkString* code) override;
  VelkResult GetGameSupportedLanguageCodes(
      VelkArray<VelkString>* codes) override;
  VelkResult SetGameState(EnumVelkGamePlayingState state) override;
  VelkResult GetGameState(EnumVelkGamePlayingState* state) override;
  VelkResult RegisterGameDefineGamePlayingState(
      const VelkArray<VelkGameDefineGamePlayingState>& states) override;
  VelkResult SetGameDefineGamePlayingState(uint32_t state) override;
  VelkResult GetGameDefineGamePlayingState(uint32_t* state) override;
  VelkResult GetBranchBuildNumber(VelkString* build_number) override;
  VelkResult GetCurrentBranchInfo(VelkBranchInfo* info) override;
  VelkResult StartGameTimeCounting(const VelkString& counting_key) override;
  VelkResult EndGameTimeCounting(const VelkString& counting_key) override;
  uint32_t GetTimeCountSinceGameActivated() override;
  uint32_t GetTimeCountSinceLastMouseMoved() override;

  // For the heartbeat (any thread).
  bool GetCountingKeyList(std::vector<GameTimeCountingRecord>* out);
  void UpdateCountingKeyTime(const std::string& key, uint64_t update_time,
                             uint64_t last_left_time);
  void RemoveGameTimeCounting(const std::string& key);
  std::vector<GameTimeCountingSlice> TakeCountingTime();
  void GiveBackCountingTime(const std::vector<GameTimeCountingSlice>& slices);
  void SettleCountingTime(const std::vector<GameTimeCountingSlice>& slices);

  // The entry of the window-message hooks of the game thread.
  intptr_t HandleWindowMessage(uint32_t message, uintptr_t wparam,
                               intptr_t lparam);

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

// The hook procedures: they hand every message of the game thread to the
// singleton and change none.
intptr_t CallWndProcHookProc(uint32_t message, uintptr_t wparam,
                             intptr_t lparam);
intptr_t GetMessageHookProc(uint32_t message, uintptr_t wparam,
                            intptr_t lparam);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_H_
