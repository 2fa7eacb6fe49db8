// What stands behind the leaderboard helper: opening board objects, and
// creating a board on the backend while its object is handed out at once.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_IMPL_H_

#include <cstdint>
#include <memory>

#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"

namespace velk {

// The arguments of one creation, owned by its task.
struct VelkLeaderboardHelper::CreateLeaderboardOptions {
  VelkString leaderboard_name;
  int32_t sort_type = 0;
  int32_t display_type = 0;
  VelkString user_data;
  // The board handed to the game; prepared when the creation succeeds.
  std::shared_ptr<VelkLeaderboard::Impl> leaderboard;
};

// Game thread, and the creation task on a pool worker. Holds no state but
// what it passes on to the boards it makes.
class VelkLeaderboardHelper::Pimpl
    : public std::enable_shared_from_this<VelkLeaderboardHelper::Pimpl> {
 public:
  explicit Pimpl(LeaderboardOutside outside);

  IVelkLeaderboard* OpenLeaderboard(const VelkString& leaderboard_name);
  IVelkLeaderboard* AsyncCreateLeaderboard(const VelkString& leaderboard_name,
                                           int32_t sort_type,
                                           int32_t display_type,
                                           const VelkString& user_data,
                                           VelkResult* result);

  void DoCreateLeaderboard(const CreateLeaderboardOptions& options);

 private:
  std::shared_ptr<VelkLeaderboard::Impl> NewBoard(
      const VelkString& leaderboard_name) const;

  const LeaderboardOutside outside_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_IMPL_H_
