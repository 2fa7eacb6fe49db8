/*
 * Passes each call of the public game-wide statistics object on to its Impl through ForwardOr,
 * with arguments and result unchanged. The object's only state is the shared pointer to that Impl,
 * which holds the downloaded values and does the locking.
 */
#include "sdk/modules/velk_sdk_game/statistics/velk_global_stats.h"

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_global_statistic.h"

namespace velk {

// The cache comes from a singleton, but the Impl is made anew, and the value map is a member of
// it. Values downloaded through one object are therefore not readable through another; request and
// read must go through the same one.
VelkGlobalStats::VelkGlobalStats()
    : impl_(std::make_shared<Impl>(CommonInfo::Instance(),
                                   AchievementOutside::Library(),
                                   VelkStatsMetaCache::Instance())) {}

VelkGlobalStats::VelkGlobalStats(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
VelkGlobalStats::~VelkGlobalStats() = default;

uint64_t VelkGlobalStats::GetComponentVersion() { return 0; }

int32_t VelkGlobalStats::Release() {
  // Needs an object made with new, and the caller must not touch it afterwards.
  delete this;
  return 0;
}

VelkResult VelkGlobalStats::AsyncRequestGlobalStats(
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncRequestGlobalStats, user_data);
}

VelkResult VelkGlobalStats::GetGlobalStatValue(const VelkString& name,
                                               double* data) {
  using Read = VelkResult (Impl::*)(const VelkString&, double*);
  // Impl has two members of this name, so the cast to Read is needed to say which one's address is
  // meant.
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetGlobalStatValue), name,
                   data);
}

VelkResult VelkGlobalStats::GetGlobalStatValue(const VelkString& name,
                                               int64_t* data) {
  using Read = VelkResult (Impl::*)(const VelkString&, int64_t*);
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetGlobalStatValue), name,
                   data);
}

VelkResult VelkGlobalStats::GetGlobalStatValueHistory(const VelkString& name,
                                                      double* global_values,
                                                      uint32_t data_size,
                                                      int32_t* count) {
  using Read =
      VelkResult (Impl::*)(const VelkString&, double*, uint32_t, int32_t*);
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetGlobalStatValueHistory),
                   name, global_values, data_size, count);
}

VelkResult VelkGlobalStats::GetGlobalStatValueHistory(const VelkString& name,
                                                      int64_t* global_values,
                                                      uint32_t data_size,
                                                      int32_t* count) {
  using Read =
      VelkResult (Impl::*)(const VelkString&, int64_t*, uint32_t, int32_t*);
  return ForwardOr(impl_, static_cast<Read>(&Impl::GetGlobalStatValueHistory),
                   name, global_values, data_size, count);
}

}  // namespace velk
