#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"

#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

// The helper keeps nothing: each call makes a new object the game owns.

namespace velk {

VelkAchievement& VelkAchievement::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkAchievement* const helper = new VelkAchievement;
  return *helper;
}

VelkAchievement::VelkAchievement() = default;
VelkAchievement::~VelkAchievement() = default;

IVelkPlayerAchievement* VelkAchievement::CreatePlayerAchievement(
    const VelkID& player) {
  return new VelkPlayerAchievement(player);
}

IVelkGlobalAchievement* VelkAchievement::GetGlobalAchievement() {
  return new VelkGlobalAchievement();
}

}  // namespace velk
