#include "sdk/modules/velk_sdk_game/statistics/velk_player_stats.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The statistics module brings Impl and with it the forwarding of each
// operation; until then the pointer stays null and every operation answers
// the neutral value of its result.

namespace velk {

VelkPlayerStats::VelkPlayerStats(const VelkID&) {}
VelkPlayerStats::~VelkPlayerStats() = default;

uint64_t VelkPlayerStats::GetComponentVersion() { return 0; }

int32_t VelkPlayerStats::Release() {
  delete this;
  return 0;
}

VelkID VelkPlayerStats::GetVelkID() { return NeutralAnswer<VelkID>(); }

VelkResult VelkPlayerStats::AsyncRequestStats(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::GetStatValue(const VelkString&, double*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::GetStatValue(const VelkString&, int32_t*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::SetStatValue(const VelkString&, double) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::SetStatValue(const VelkString&, int32_t) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::UpdateAverageStatValue(const VelkString&, double) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::AsyncStoreStats(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkPlayerStats::ResetAllStats() {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
