#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"
#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The player's state operations are not built yet: they answer as without an
// implementation.

namespace velk {

VelkPlayerAchievement::VelkPlayerAchievement(const VelkID& player)
    : impl_(std::make_shared<Impl>()) {
  impl_->velk_id = player.id != 0 ? player
                                  : VelkID(CommonInfo::Instance().GetLongValue(
                                        common_info_key::kVelkId));
}

VelkPlayerAchievement::VelkPlayerAchievement(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
VelkPlayerAchievement::~VelkPlayerAchievement() = default;

uint64_t VelkPlayerAchievement::GetComponentVersion() { return 0; }

int32_t VelkPlayerAchievement::Release() {
  delete this;
  return 0;
}

VelkID VelkPlayerAchievement::GetVelkID() {
  return ForwardOr(impl_, &Impl::GetVelkID);
}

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
