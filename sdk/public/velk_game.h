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

/// The game build the platform installed (IVelkGame::GetCurrentBranchInfo).
struct VelkBranchInfo {
  VelkString branch_name;   ///< the branch's name
  VelkString branch_type;   ///< the branch's kind
  VelkString branch_id;     ///< the branch's id
  VelkString build_number;  ///< the build's number
};

/// The highest value a game may give its own playing states.
inline constexpr uint32_t kVelkMaxGameDefinePlayingStateValue = 2146483648u;

/// One playing state a game defines, with its names.
struct VelkGameDefineGamePlayingState {
  uint32_t game_define_game_playing_state = 100;  ///< 100 and up
  VelkString state_name_zh_cn;                    ///< its name in Chinese
  VelkString state_name_en_us;                    ///< its name in English
};

namespace velk_event {

/// Event 20001, the answer of IVelkGame::AsyncQuerySubscribeWishPlayState and
/// IVelkApps::AsyncQuerySubscribeWishPlayState. The library owns it; it lives
/// until the handler returns.
class QuerySubscribeWishPlayStateResult
    : public VelkEvent<kVelkEventAppQuerySubscribeWishPlayStateResult> {
 public:
  bool is_subscribed = false;  ///< whether the player wishes to play it
};

}  // namespace velk_event

/// The game's own information: IVelkFactory::VelkGame (slot 16) answers it.
/// The factory's one object; the game never frees it. Game thread. The order
/// of the operations is the binary interface; do not reorder.
class IVelkGame {
 public:
  /// The running game's id.
  virtual VelkGameID GetGameID() = 0;
  /// Tells the platform client the game's content is damaged (`flag` says
  /// how). Results: 0 when the report reached the platform client's pipe;
  /// kFailure (1) when the pipe is not there or the send failed.
  virtual VelkResult ReportGameContentDamaged(uint32_t flag) = 0;
  /// The folder the game is installed in, UTF-8. Results: 0;
  /// kErrorInvalidParam (2) for a null output; kFailure (1) while the
  /// platform has not said where the game lives.
  virtual VelkResult GetGameInstallPath(VelkString* app_path) = 0;
  /// Asks whether the player wishes to play the game (the store's wish list).
  /// Answered by event 20001 kVelkEventAppQuerySubscribeWishPlayStateResult
  /// (velk_event::QuerySubscribeWishPlayStateResult). Results: 0 posted;
  /// kResultOfflineMode (8).
  virtual VelkResult AsyncQuerySubscribeWishPlayState(
      const VelkString& user_data) = 0;
  /// The language the player chose for the game. Results: 0;
  /// kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetPlayerSelectedLanguageCode(VelkString* code) = 0;
  /// The languages the game is given in; appends to `codes`, what it held
  /// stays. Results: 0; kErrorInvalidParam (2) for a null output; kFailure
  /// (1) when the array cannot grow.
  virtual VelkResult GetGameSupportedLanguageCodes(
      VelkArray<VelkString>* codes) = 0;
  /// Declares the game's coarse state. Results: 0 for the states 1 and 2;
  /// kFailure (1) for others.
  virtual VelkResult SetGameState(EnumVelkGamePlayingState state) = 0;
  /// The state SetGameState declared (0 until one was set). Results: 0;
  /// kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetGameState(EnumVelkGamePlayingState* state) = 0;
  /// Would tell the platform the game's own playing states with their names;
  /// not supported by this library. Results: always kFailure (1).
  virtual VelkResult RegisterGameDefineGamePlayingState(
      const VelkArray<VelkGameDefineGamePlayingState>& states) = 0;
  /// Sets the game's own playing state, 100 to 2,146,483,648; also passed to
  /// the platform client. Results: 0; kErrorInvalidParam (2) outside the
  /// range; kFailure (1) when the platform client's pipe is not there or the
  /// send failed (the state is kept).
  virtual VelkResult SetGameDefineGamePlayingState(uint32_t state) = 0;
  /// The state SetGameDefineGamePlayingState set. Results: 0;
  /// kErrorInvalidParam (2) for a null output.
  virtual VelkResult GetGameDefineGamePlayingState(uint32_t* state) = 0;
  /// The installed build's number. Results: 0; kErrorInvalidParam (2) for a
  /// null output.
  virtual VelkResult GetBranchBuildNumber(VelkString* build_number) = 0;
  /// The installed build's branch. Results: 0; kErrorInvalidParam (2) for a
  /// null output; kFailure (1) when the platform left no branch file.
  virtual VelkResult GetCurrentBranchInfo(VelkBranchInfo* info) = 0;
  /// Starts counting play time under `counting_key`, reported to the
  /// platform's backend. Results: 0; kResultCountingKeyRunning (22001) for a
  /// key still running.
  virtual VelkResult StartGameTimeCounting(const VelkString& counting_key) = 0;
  /// Ends the counting of `counting_key`. Results: 0;
  /// kResultCountingKeyUnknown (22002) for a key never started.
  virtual VelkResult EndGameTimeCounting(const VelkString& counting_key) = 0;
  /// Whole seconds; 0 when the library cannot see the game's windows.
  virtual uint32_t GetTimeCountSinceGameActivated() = 0;
  /// Whole seconds since the mouse last moved over the game; 0 when the
  /// library cannot see the game's windows.
  virtual uint32_t GetTimeCountSinceLastMouseMoved() = 0;
  /// Not called by the game: the object belongs to the library.
  virtual ~IVelkGame() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_GAME_H_
