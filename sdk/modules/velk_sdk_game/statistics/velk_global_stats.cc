#include "sdk/modules/velk_sdk_game/statistics/velk_global_stats.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The statistics module brings Impl and with it the forwarding of each
// operation; until then the pointer stays null and every operation answers 1.

namespace velk {

VelkGlobalStats::VelkGlobalStats() = default;
VelkGlobalStats::~VelkGlobalStats() = default;

uint64_t VelkGlobalStats::GetComponentVersion() { return 0; }

int32_t VelkGlobalStats::Release() {
  delete this;
  return 0;
}

VelkResult VelkGlobalStats::AsyncRequestGlobalStats(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalStats::GetGlobalStatValue(const VelkString&, double*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalStats::GetGlobalStatValue(const VelkString&, int64_t*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalStats::GetGlobalStatValueHistory(const VelkString&,
                                                      double*, uint32_t,
                                                      int32_t*) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkGlobalStats::GetGlobalStatValueHistory(const VelkString&,
                                                      int64_t*, uint32_t,
                                                      int32_t*) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
