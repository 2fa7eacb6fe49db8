#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The achievement module brings Impl and with it the forwarding of each
// operation; until then the pointer stays null and every operation answers 1.

namespace velk {

VelkGlobalAchievement::VelkGlobalAchievement() = default;
VelkGlobalAchievement::~VelkGlobalAchievement() = default;

uint64_t VelkGlobalAchievement::GetComponentVersion() { return 0; }

int32_t VelkGlobalAchievement::Release() {
  delete this;
  return 0;
}

VelkResult VelkGlobalAchievement::AsyncRequestAchievement(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalAchievement::GetGlobalAchievedPercent(const VelkString&,
                                                           double*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalAchievement::GetGlobalAchievedPercentDescending(
    int32_t, VelkString*, double*) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
