#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The achievement module brings Impl and with it the forwarding of each
// operation; until then the pointer stays null and every operation answers
// the neutral value of its result.

namespace velk {

VelkPlayerAchievement::VelkPlayerAchievement(const VelkID&) {}
VelkPlayerAchievement::~VelkPlayerAchievement() = default;

uint64_t VelkPlayerAchievement::GetComponentVersion() { return 0; }

int32_t VelkPlayerAchievement::Release() {
  delete this;
  return 0;
}

VelkID VelkPlayerAchievement::GetVelkID() { return NeutralAnswer<VelkID>(); }

VelkResult VelkPlayerAchievement::AsyncRequestAchievement(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::HasAchieved(const VelkString&, bool*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::GetAchievementInfo(const VelkString&,
                                                     VelkString*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::AsyncTriggerAchievementProgress(
    const VelkString&, uint32_t, uint32_t, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::MakeAchievement(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::CancelAchievement(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::AsyncStoreAchievement(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::ResetAllAchievements() {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerAchievement::GetAllAchievementsName(
    VelkArray<VelkString>* names) {
  // The missing implementation is answered before the output is checked.
  if (!impl_) return NeutralAnswer<VelkResult>();
  if (names == nullptr) return kErrorInvalidParam;
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
