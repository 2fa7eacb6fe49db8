/*
 * Binds a public statistics object to one player and passes its calls on to a shared
 * implementation. Construction picks the player, and the calls then go through ForwardOr, which
 * covers an object without an implementation. The implementation is shared so that a posted task
 * can outlive the object, which the caller ends with Release.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_player_stats.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_player_statistic.h"

namespace velk {

VelkPlayerStats::VelkPlayerStats(const VelkID& player)
    : impl_(std::make_shared<Impl>(CommonInfo::Instance(),
                                   AchievementOutside::Library(),
                                   VelkStatsMetaCache::Instance())) {
  // Id 0 is resolved here, once: the object stays with the user signed in at this moment, even if
  // the stored id changes later.
  impl_->velk_id =
      player.id != 0
          ? player.id
          : CommonInfo::Instance().GetLongValue(common_info_key::kVelkId);
}

VelkPlayerStats::VelkPlayerStats(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
VelkPlayerStats::~VelkPlayerStats() = default;

uint64_t VelkPlayerStats::GetComponentVersion() { return 0; }

int32_t VelkPlayerStats::Release() {
  // The object must come from new, and the pointer is dead after this call. A task still waiting
  // keeps the implementation alive.
  delete this;
  return 0;
}

VelkID VelkPlayerStats::GetVelkID() {
  return ForwardOr(impl_, &Impl::GetVelkID);
}

VelkResult VelkPlayerStats::AsyncRequestStats(const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncRequestStats, user_data);
}

VelkResult VelkPlayerStats::GetStatValue(const VelkString& name, double* data) {
  using Read = VelkResult (Impl::*)(const VelkString&, double*);
  // GetStatValue is overloaded, so the cast has to name the signature; the member pointer alone
  // would be ambiguous. The other overloaded calls below do the same.
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetStatValue), name, data);
}

VelkResult VelkPlayerStats::GetStatValue(const VelkString& name,
                                         int32_t* data) {
  using Read = VelkResult (Impl::*)(const VelkString&, int32_t*);
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetStatValue), name, data);
}

VelkResult VelkPlayerStats::SetStatValue(const VelkString& name, double data) {
  using Write = VelkResult (Impl::*)(const VelkString&, double);
  return ForwardOr(impl_, static_cast<Write>(&Impl::SetStatValue), name, data);
}

VelkResult VelkPlayerStats::SetStatValue(const VelkString& name, int32_t data) {
  using Write = VelkResult (Impl::*)(const VelkString&, int32_t);
  return ForwardOr(impl_, static_cast<Write>(&Impl::SetStatValue), name, data);
}

VelkResult VelkPlayerStats::UpdateAverageStatValue(const VelkString& name,
                                                   double data) {
  return ForwardOr(impl_, &Impl::UpdateAverageStatValue, name, data);
}

VelkResult VelkPlayerStats::AsyncStoreStats(const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncStoreStats, user_data);
}

VelkResult VelkPlayerStats::ResetAllStats() {
  return ForwardOr(impl_, &Impl::ResetAllStats);
}

}  // namespace velk
