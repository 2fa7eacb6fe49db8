#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The achievement module brings Pimpl and with it the creation of the
// per-call objects; until then the pointer stays null and both operations
// answer null.

namespace velk {

VelkAchievement& VelkAchievement::Instance() {
  static VelkAchievement helper;
  return helper;
}

VelkAchievement::VelkAchievement() = default;
VelkAchievement::~VelkAchievement() = default;

IVelkPlayerAchievement* VelkAchievement::CreatePlayerAchievement(
    const VelkID&) {
  return NeutralAnswer<IVelkPlayerAchievement*>();
}

IVelkGlobalAchievement* VelkAchievement::GetGlobalAchievement() {
  return NeutralAnswer<IVelkGlobalAchievement*>();
}

}  // namespace velk
