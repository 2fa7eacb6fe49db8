/// \file
/// Achievements: the helper the factory hands out, the per-call object of one
/// player's achievements and the game-wide unlock rates. Results of the Async
/// operations arrive as the events 2101 to 2103.
#ifndef VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_
#define VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// One player's achievements. Made by
/// IVelkAchievementHelper::CreatePlayerAchievement; the caller owns it until
/// its Release. Only an object of the signed-in user changes achievements;
/// offline, unlocks and progress go to the local store and are stored after
/// the next download. Every operation is called on the game thread. The
/// order of the operations of every interface here is the binary interface;
/// do not reorder.
class IVelkPlayerAchievement : public IVelkComponent {
 public:
  /// The object's player.
  virtual VelkID GetVelkID() = 0;
  /// Downloads the player's achievement states (and the game's definitions
  /// on first use).
  /// Answered by event 2101 kVelkEventAchievementPlayerAchievementReceived
  /// (velk_event::PlayerAchievementReceived). Results: 0 posted (offline
  /// too: the event then answers from the local store).
  virtual VelkResult AsyncRequestAchievement(const VelkString& user_data) = 0;
  /// Whether the named achievement is achieved. Results: 0;
  /// kErrorInvalidParam (2) for a null output; kFailure (1) for an unknown
  /// name.
  virtual VelkResult HasAchieved(const VelkString& name, bool* achieved) = 0;
  /// The named achievement's description as a JSON text. Results: 0;
  /// kErrorInvalidParam (2) for a null output; kFailure (1) for an unknown
  /// name.
  virtual VelkResult GetAchievementInfo(const VelkString& name,
                                        VelkString* achievement_info) = 0;
  /// Advances a progress achievement to `current_value` of `max_value` (0:
  /// the definition's unlock value) and stores it at once; reaching the
  /// limit unlocks it.
  /// Answered by event 2102 kVelkEventAchievementPlayerAchievementStored
  /// (velk_event::PlayerAchievementStored) when anything was stored.
  /// Results: 0 (also when the progress is not ahead of the stored one);
  /// kFailure (1) for an unknown name; kErrorInvalidParam (2) for an
  /// achievement without progress or without a limit;
  /// kErrorAchievementNotMyAchievement (5002) on another player's object.
  virtual VelkResult AsyncTriggerAchievementProgress(
      const VelkString& name, uint32_t current_value, uint32_t max_value = 0,
      const VelkString& user_data = VelkString()) = 0;
  /// Unlocks the named achievement in the object; AsyncStoreAchievement
  /// sends it. The platform shows its notice. Results: 0; kFailure (1) for
  /// an unknown name; kErrorAchievementNotMyAchievement (5002) on another
  /// player's object.
  virtual VelkResult MakeAchievement(const VelkString& name) = 0;
  /// Clears the named achievement in the object; AsyncStoreAchievement
  /// sends it. Results: 0; kFailure (1) for an unknown name;
  /// kErrorAchievementNotMyAchievement (5002) on another player's object.
  virtual VelkResult CancelAchievement(const VelkString& name) = 0;
  /// Stores every pending unlock, cancel and progress.
  /// Answered by one event 2102 kVelkEventAchievementPlayerAchievementStored
  /// (velk_event::PlayerAchievementStored) per achievement sent. Results: 0
  /// posted.
  virtual VelkResult AsyncStoreAchievement(const VelkString& user_data) = 0;
  /// Resets every achievement of the player on the backend, synchronously on
  /// the calling thread (no event). Results: 0;
  /// kErrorAchievementNotMyAchievement (5002) on another player's object;
  /// kResultOfflineMode (8) offline; kErrorNetworkError (5) when the backend
  /// call failed; kFailure (1) when the backend refused.
  virtual VelkResult ResetAllAchievements() = 0;
  /// Appends the name of every achievement of the game to `names` (not
  /// cleared first). Results: 0; kErrorInvalidParam (2) for a null array; the
  /// download's code when the definitions could not be had.
  virtual VelkResult GetAllAchievementsName(VelkArray<VelkString>* names) = 0;
};

/// The share of the game's players that unlocked each achievement. Answered
/// by IVelkAchievementHelper::GetGlobalAchievement; the caller owns it until
/// its Release. Game thread.
class IVelkGlobalAchievement : public IVelkComponent {
 public:
  /// Downloads the unlock rates.
  /// Answered by event 2103 kVelkEventAchievementGlobalAchievementReceived
  /// (velk_event::GlobalAchievementReceived). Results: 0 posted;
  /// kResultOfflineMode (8) offline.
  virtual VelkResult AsyncRequestAchievement(const VelkString& user_data) = 0;
  /// The rate of the named achievement. First: AsyncRequestAchievement.
  /// Results: 0; kErrorInvalidParam (2) for a null output;
  /// kResultOfflineMode (8); kFailure (1) for a name not in the list.
  virtual VelkResult GetGlobalAchievedPercent(const VelkString& name,
                                              double* percent) = 0;
  /// The name and rate of entry `index` of the list, highest rate first.
  /// First: AsyncRequestAchievement. Results: 0; kErrorInvalidParam (2) for
  /// a null output; kResultOfflineMode (8); kErrorAchievementOutofRange
  /// (5001) for an index outside 0 to count - 1.
  virtual VelkResult GetGlobalAchievedPercentDescending(int32_t index,
                                                        VelkString* name,
                                                        double* percent) = 0;
};

/// The achievement helper: IVelkFactory::VelkAchievementHelper (slot 13)
/// answers it. The factory's one helper; the game never frees it. Game
/// thread.
class IVelkAchievementHelper {
 public:
  /// A new object for `player`, owned by the caller; 0 stands for the
  /// signed-in user.
  virtual IVelkPlayerAchievement* CreatePlayerAchievement(
      const VelkID& player) = 0;
  /// A new object of the game-wide unlock rates, owned by the caller.
  virtual IVelkGlobalAchievement* GetGlobalAchievement() = 0;
  /// Not called by the game: the helper belongs to the library.
  virtual ~IVelkAchievementHelper() = default;
};

namespace velk_event {

/// The outcome of IVelkPlayerAchievement::AsyncRequestAchievement (event
/// 2101), for the object's player. The library owns it; it lives until the
/// handler returns.
class PlayerAchievementReceived
    : public VelkEvent<kVelkEventAchievementPlayerAchievementReceived> {};

/// One achievement of a store (event 2102): its name and the progress the
/// backend holds (0 and 0 when the store failed). Raised by
/// IVelkPlayerAchievement::AsyncStoreAchievement and
/// AsyncTriggerAchievementProgress. The library owns it; it lives until the
/// handler returns.
class PlayerAchievementStored
    : public VelkEvent<kVelkEventAchievementPlayerAchievementStored> {
 public:
  bool group_achievement = false;  ///< whether it is a group achievement
  VelkString achievement_name;     ///< the achievement's name
  uint32_t current_progress = 0;   ///< the progress stored
  uint32_t max_progress = 0;       ///< the limit that unlocks it
};

/// The outcome of IVelkGlobalAchievement::AsyncRequestAchievement (event
/// 2103). The library owns it; it lives until the handler returns.
class GlobalAchievementReceived
    : public VelkEvent<kVelkEventAchievementGlobalAchievementReceived> {
 public:
  /// The number of rates the game may read after a success, 0 otherwise.
  int32_t count = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_
