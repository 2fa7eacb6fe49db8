/// \file
/// The game's questions about itself: its id, folder, languages and branch,
/// the state it declares, its play-time counters and the idle times.
#ifndef VELK_SDK_PUBLIC_VELK_GAME_H_
#define VELK_SDK_PUBLIC_VELK_GAME_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"

namespace velk {

/// The coarse state a game declares; 0 until one was set.
using EnumVelkGamePlayingState = int32_t;

/// StartGameTimeCounting of a key that is still running.
inline constexpr int32_t kResultCountingKeyRunning = 22001;
/// EndGameTimeCounting of a key that was never started.
inline constexpr int32_t kResultCountingKeyUnknown = 22002;

struct VelkBranchInfo {
  VelkString branch_name;
  VelkString branch_type;
  VelkString branch_id;
  VelkString build_number;
};

/// The highest value a game may give its own playing states.
inline constexpr uint32_t kVelkMaxGameDefinePlayingStateValue = 2146483648u;

struct VelkGameDefineGamePlayingState {
  uint32_t game_define_game_playing_state = 100;
  VelkString state_name_zh_cn;
  VelkString state_name_en_us;
};

namespace velk_event {

class QuerySubscribeWishPlayStateResult
    : public VelkEvent<kVelkEventAppQuerySubscribeWishPlayStateResult> {
 public:
  bool is_subscribed = false;
};

}  // namespace velk_event

/// The order of the operations is the binary interface; do not reorder.
class IVelkGame {
 public:
  virtual VelkGameID GetGameID() = 0;
  /// 0 when the report reached the platform client's pipe.
  virtual VelkResult ReportGameContentDamaged(uint32_t flag) = 0;
  /// UTF-8; 1 while the platform has not said where the game lives.
  virtual VelkResult GetGameInstallPath(VelkString* app_path) = 0;
  /// The answer comes as event 20001.
  virtual VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkString& user_data) = 0;
  virtual VelkResult GetPlayerSelectedLanguageCode(VelkString* code) = 0;
  /// Appends to `codes`; what it held stays.
  virtual VelkResult GetGameSupportedLanguageCodes(
      VelkArray<VelkString>* codes) = 0;
  /// Accepts 1 and 2.
  virtual VelkResult SetGameState(EnumVelkGamePlayingState state) = 0;
  virtual VelkResult GetGameState(EnumVelkGamePlayingState* state) = 0;
  virtual VelkResult RegisterGameDefineGamePlayingState(
      const VelkArray<VelkGameDefineGamePlayingState>& states) = 0;
  /// 100 to 2,146,483,648; also passed to the platform client.
  virtual VelkResult SetGameDefineGamePlayingState(uint32_t state) = 0;
  virtual VelkResult GetGameDefineGamePlayingState(uint32_t* state) = 0;
  virtual VelkResult GetBranchBuildNumber(VelkString* build_number) = 0;
  virtual VelkResult GetCurrentBranchInfo(VelkBranchInfo* info) = 0;
  /// Play time under `counting_key`, reported to the platform's backend.
  virtual VelkResult StartGameTimeCounting(const VelkString& counting_key) = 0;
  virtual VelkResult EndGameTimeCounting(const VelkString& counting_key) = 0;
  /// Whole seconds; 0 when the library cannot see the game's windows.
  virtual uint32_t GetTimeCountSinceGameActivated() = 0;
  virtual uint32_t GetTimeCountSinceLastMouseMoved() = 0;
  virtual ~IVelkGame() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_H_
