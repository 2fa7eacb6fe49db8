/*
 * Gives games one entry point for opening and creating leaderboards, and forwards both to a shared
 * implementation. A process-wide instance serves normal use, while a helper built over a given
 * implementation, or none, behaves the same way through ForwardOr.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper_impl.h"

namespace velk {

VelkLeaderboardHelper& VelkLeaderboardHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkLeaderboardHelper* const helper = new VelkLeaderboardHelper;
  return *helper;
}

VelkLeaderboardHelper::VelkLeaderboardHelper()
    : pimpl_(std::make_shared<Pimpl>(LeaderboardOutside::Library())) {}

VelkLeaderboardHelper::VelkLeaderboardHelper(std::shared_ptr<Pimpl> pimpl)
    : pimpl_(std::move(pimpl)) {}

VelkLeaderboardHelper::~VelkLeaderboardHelper() = default;

IVelkLeaderboard* VelkLeaderboardHelper::OpenLeaderboard(
    const VelkString& leaderboard_name) {
  return ForwardOr(pimpl_, &Pimpl::OpenLeaderboard, leaderboard_name);
}

// A board coming back means only that the creation was queued. Whether the backend made it is told
// later by the LeaderboardCreated event.
IVelkLeaderboard* VelkLeaderboardHelper::AsyncCreateLeaderboard(
    const VelkString& leaderboard_name, int32_t sort_type, int32_t display_type,
    const VelkString& user_data, VelkResult* result) {
  return ForwardOr(pimpl_, &Pimpl::AsyncCreateLeaderboard, leaderboard_name,
                   sort_type, display_type, user_data, result);
}

}  // namespace velk
