/*
 * Forwards the game's calls on its per-call object to a shared Impl that holds the rates.
 * Releasing the object drops only its own share of Impl, so a request task still waiting to run
 * keeps the state it needs.
 */
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_global_achievement_impl.h"

namespace velk {

VelkGlobalAchievement::VelkGlobalAchievement()
    : impl_(std::make_shared<Impl>(CommonInfo::Instance(),
                                   AchievementOutside::Library(),
                                   VelkAchievementMetaCache::Instance())) {}

// `impl` must be owned by a shared_ptr, as it is here: its request calls shared_from_this().
VelkGlobalAchievement::VelkGlobalAchievement(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
VelkGlobalAchievement::~VelkGlobalAchievement() = default;

uint64_t VelkGlobalAchievement::GetComponentVersion() { return 0; }

int32_t VelkGlobalAchievement::Release() {
  // The object must come from new, and the caller may not touch it afterwards.
  delete this;
  return 0;
}

VelkResult VelkGlobalAchievement::AsyncRequestAchievement(
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncRequestAchievement, user_data);
}

VelkResult VelkGlobalAchievement::GetGlobalAchievedPercent(
    const VelkString& name, double* percent) {
  return ForwardOr(impl_, &Impl::GetGlobalAchievedPercent, name, percent);
}

VelkResult VelkGlobalAchievement::GetGlobalAchievedPercentDescending(
    int32_t index, VelkString* name, double* percent) {
  return ForwardOr(impl_, &Impl::GetGlobalAchievedPercentDescending, index,
                   name, percent);
}

}  // namespace velk
