/*
 * Builds the leaderboard outside by assigning the shared service functions to its base part.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"

namespace velk {

LeaderboardOutside LeaderboardOutside::Library() {
  LeaderboardOutside outside;
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  return outside;
}

}  // namespace velk
