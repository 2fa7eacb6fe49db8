/*
 * Passes calls on one player's achievements to a shared implementation. The forwarding methods go
 * through ForwardOr with the matching Impl method, which covers an object built without an
 * implementation; GetAllAchievementsName makes that check itself. The implementation is held by
 * shared_ptr because its queued tasks take references of their own, so work already posted can
 * outlive this object.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement.h"

#include "sdk/common/common_info.h"
#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_player_achievement_impl.h"

namespace velk {

// make_shared is needed here: Impl calls shared_from_this for its posted tasks, which works only
// when a shared_ptr owns it.
VelkPlayerAchievement::VelkPlayerAchievement(const VelkID& player)
    : impl_(std::make_shared<Impl>()) {
  // The player is settled at creation. With id 0 and a signed-in id of 42, velk_id becomes 42 and
  // does not follow a later sign-in.
  impl_->velk_id = player.id != 0 ? player
                                  : VelkID(CommonInfo::Instance().GetLongValue(
                                        common_info_key::kVelkId));
}

VelkPlayerAchievement::VelkPlayerAchievement(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
VelkPlayerAchievement::~VelkPlayerAchievement() = default;

uint64_t VelkPlayerAchievement::GetComponentVersion() { return 0; }

int32_t VelkPlayerAchievement::Release() {
  // The object must have been made with new, and the caller's pointer is dead after this call.
  delete this;
  return 0;
}

VelkID VelkPlayerAchievement::GetVelkID() {
  return ForwardOr(impl_, &Impl::GetVelkID);
}

VelkResult VelkPlayerAchievement::AsyncRequestAchievement(
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncRequestAchievement, user_data);
}

VelkResult VelkPlayerAchievement::HasAchieved(const VelkString& name,
                                              bool* achieved) {
  return ForwardOr(impl_, &Impl::HasAchieved, name, achieved);
}

VelkResult VelkPlayerAchievement::GetAchievementInfo(
    const VelkString& name, VelkString* achievement_info) {
  return ForwardOr(impl_, &Impl::GetAchievementInfo, name, achievement_info);
}

VelkResult VelkPlayerAchievement::AsyncTriggerAchievementProgress(
    const VelkString& name, uint32_t current_value, uint32_t max_value,
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncTriggerAchievementProgress, name,
                   current_value, max_value, user_data);
}

VelkResult VelkPlayerAchievement::MakeAchievement(const VelkString& name) {
  return ForwardOr(impl_, &Impl::MakeAchievement, name);
}

VelkResult VelkPlayerAchievement::CancelAchievement(const VelkString& name) {
  return ForwardOr(impl_, &Impl::CancelAchievement, name);
}

VelkResult VelkPlayerAchievement::AsyncStoreAchievement(
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncStoreAchievement, user_data);
}

VelkResult VelkPlayerAchievement::ResetAllAchievements() {
  return ForwardOr(impl_, &Impl::ResetAllAchievements);
}

VelkResult VelkPlayerAchievement::GetAllAchievementsName(
    VelkArray<VelkString>* names) {
  // The missing implementation is answered before the output is checked.
  if (!impl_) return NeutralAnswer<VelkResult>();
  if (names == nullptr) return kErrorInvalidParam;
  return impl_->GetAllAchievementsName(names);
}

}  // namespace velk
