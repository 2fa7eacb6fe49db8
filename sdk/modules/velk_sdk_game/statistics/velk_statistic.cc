#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The statistics module brings Pimpl and with it the creation of the
// per-call objects and the player count; until then the pointer stays null
// and every operation answers its neutral value.

namespace velk {

VelkStatsHelper& VelkStatsHelper::Instance() {
  static VelkStatsHelper helper;
  return helper;
}

VelkStatsHelper::VelkStatsHelper() = default;
VelkStatsHelper::~VelkStatsHelper() = default;

IVelkPlayerStats* VelkStatsHelper::CreatePlayerStats(const VelkID&) {
  return NeutralAnswer<IVelkPlayerStats*>();
}

IVelkGlobalStats* VelkStatsHelper::GetGlobalStats() {
  return NeutralAnswer<IVelkGlobalStats*>();
}

VelkResult VelkStatsHelper::AsyncGetNumberOfPlayer(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
