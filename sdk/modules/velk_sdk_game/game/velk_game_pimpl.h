// The game information object's state and work. Game thread for the
// interface; the counters also serve the heartbeat's pool worker.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_PIMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_PIMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk_game/game/game_time_counting.h"
#include "sdk/modules/velk_sdk_game/game/velk_game.h"

namespace velk {

class VelkGame::Pimpl : public std::enable_shared_from_this<VelkGame::Pimpl> {
 public:
  static constexpr uint32_t kMinDefinedPlayingState = 100;
  static constexpr uint32_t kMaxDefinedPlayingState = 2146483648u;
  static constexpr uint32_t kDefinedPlayingStateOffset = 1000000;
  static constexpr const char* kBranchFileName =
      "lumora_game_identify_ext.json";

  // What the object reaches outside itself; the defaults are the library's
  // own (system tick, pipe manager, task pool).
  struct Outside {
    std::function<uint32_t()> tick;
    // False when the pipe is not there.
    std::function<bool(uint32_t pipe_id)> pipe_available;
    std::function<bool(uint32_t pipe_id,
                       const velk_game_protocol::VelkGameMessage& message)>
        send;
    // Runs `task` off the game thread.
    std::function<void(std::function<void()> task)> post;
    // The query-protocol manager's subscribe query: its result, and the
    // flag through `subscribed`.
    std::function<int32_t(uint64_t game_id, bool* subscribed)> query_subscribe;
    // Told of every accepted game-defined playing state.
    std::function<void(uint32_t state)> playing_state_changed;
  };
  static Outside LibraryOutside();

  explicit Pimpl(Outside outside);
  ~Pimpl();

  VelkGameID GetGameID();
  VelkResult ReportGameContentDamaged(uint32_t flag);
  VelkResult GetGameInstallPath(VelkString* app_path);
  VelkResult AsyncQuerySubscribeWishPlayState(const VelkString& user_data);
  VelkResult GetPlayerSelectedLanguageCode(VelkString* code);
  VelkResult GetGameSupportedLanguageCodes(VelkArray<VelkString>* codes);
  VelkResult SetGameState(EnumVelkGamePlayingState state);
  VelkResult GetGameState(EnumVelkGamePlayingState* state);
  VelkResult RegisterGameDefineGamePlayingState(
      const VelkArray<VelkGameDefineGamePlayingState>& states);
  VelkResult SetGameDefineGamePlayingState(uint32_t state);
  VelkResult GetGameDefineGamePlayingState(uint32_t* state);
  VelkResult GetBranchBuildNumber(VelkString* build_number);
  VelkResult GetCurrentBranchInfo(VelkBranchInfo* info);
  VelkResult StartGameTimeCounting(const VelkString& counting_key);
  VelkResult EndGameTimeCounting(const VelkString& counting_key);
  uint32_t GetTimeCountSinceGameActivated();
  uint32_t GetTimeCountSinceLastMouseMoved();

  bool GetCountingKeyList(std::vector<GameTimeCountingRecord>* out);
  void UpdateCountingKeyTime(const std::string& key, uint64_t update_time,
                             uint64_t last_left_time);
  void RemoveGameTimeCounting(const std::string& key);
  std::vector<GameTimeCountingSlice> TakeCountingTime();
  void GiveBackCountingTime(const std::vector<GameTimeCountingSlice>& slices);
  void SettleCountingTime(const std::vector<GameTimeCountingSlice>& slices);

  intptr_t HandleWindowMessage(uint32_t message, uintptr_t wparam,
                               intptr_t lparam);
  void HookGameWindowProc(bool enable);

 private:
  void DoQuerySubscribeWishPlayState(const VelkString& user_data);
  VelkResult SendToPlatform(const char* operation,
                            const velk_game_protocol::VelkGameMessage& message);

  Outside outside_;
  GameTimeCounting counting_;
  EnumVelkGamePlayingState game_state_ = 0;
  bool has_hooked_game_main_window_proc_ = false;
  // Written by the hooks of the game thread, read by any caller.
  std::atomic<uint32_t> last_mouse_move_{0};
  std::atomic<uint32_t> game_active_time_{0};
  uint32_t game_playing_state_ = 0;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_GAME_VELK_GAME_PIMPL_H_
