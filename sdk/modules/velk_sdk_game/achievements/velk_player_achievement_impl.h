// What stands behind one player's achievement object: so far the player it
// was made for; the states, unlocks and stores build on it.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_

#include "sdk/common/velk_id.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

namespace velk {

// Game thread; `velk_id` is set once, when the public object is made.
class VelkPlayerAchievement::Impl {
 public:
  VelkID GetVelkID() const { return velk_id; }

  VelkID velk_id;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_IMPL_H_
