#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The leaderboard module brings Pimpl and with it the opening and creation
// of boards; until then the pointer stays null and both operations answer
// null.

namespace velk {

VelkLeaderboardHelper& VelkLeaderboardHelper::Instance() {
  static VelkLeaderboardHelper helper;
  return helper;
}

VelkLeaderboardHelper::VelkLeaderboardHelper() = default;
VelkLeaderboardHelper::~VelkLeaderboardHelper() = default;

IVelkLeaderboard* VelkLeaderboardHelper::OpenLeaderboard(const VelkString&) {
  return NeutralAnswer<IVelkLeaderboard*>();
}

IVelkLeaderboard* VelkLeaderboardHelper::AsyncCreateLeaderboard(
    const VelkString&, int32_t, int32_t, const VelkString&, VelkResult*) {
  return NeutralAnswer<IVelkLeaderboard*>();
}

}  // namespace velk
