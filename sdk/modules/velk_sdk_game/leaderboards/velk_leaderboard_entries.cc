/*
 * Gives a game its handle on a downloaded selection of leaderboard entries, passing requests and
 * reads to a shared implementation. A request only starts a download there; the count and the
 * entries read here change once that download has succeeded. Without an implementation ForwardOr
 * supplies the answer.
 */
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_task.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries_impl.h"

namespace velk {

// The implementation must be owned by a shared_ptr, because a request calls shared_from_this on it
// to stay alive until its task has run.
VelkLeaderboardEntries::VelkLeaderboardEntries(
    const VelkString& leaderboard_name, uint64_t leaderboard_id)
    : impl_(std::make_shared<Impl>(FromVelkText(leaderboard_name),
                                   leaderboard_id,
                                   LeaderboardOutside::Library())) {}

VelkLeaderboardEntries::VelkLeaderboardEntries(std::shared_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

VelkLeaderboardEntries::~VelkLeaderboardEntries() = default;

uint64_t VelkLeaderboardEntries::GetComponentVersion() { return 0; }

// Only for objects made with `new`. A download still under way is not cut short, as its task holds
// its own share of the implementation.
int32_t VelkLeaderboardEntries::Release() {
  delete this;
  return 0;
}

VelkID VelkLeaderboardEntries::GetVelkID() {
  return ForwardOr(impl_, &Impl::GetVelkID);
}

VelkString VelkLeaderboardEntries::GetLeaderboardName() {
  return ForwardOr(impl_, &Impl::GetLeaderboardName);
}

VelkResult VelkLeaderboardEntries::AsyncRequestLeaderboardEntries(
    const VelkID& player, const RequestLeaderboardEntryParam& param,
    const VelkString& user_data) {
  return ForwardOr(impl_, &Impl::AsyncRequestLeaderboardEntries, player, param,
                   user_data);
}

RequestLeaderboardEntryParam VelkLeaderboardEntries::GetEntriesParam() {
  // Without an implementation the default record: type 0, both ranges 0,
  // no user coordinate.
  return ForwardOr(impl_, &Impl::GetEntriesParam);
}

int32_t VelkLeaderboardEntries::GetEntriesCount() {
  return ForwardOr(impl_, &Impl::GetEntriesCount);
}

VelkResult VelkLeaderboardEntries::GetLeaderboardEntry(
    int32_t index, LeaderboardEntry* leaderboard_entry) {
  return ForwardOr(impl_, &Impl::GetLeaderboardEntry, index, leaderboard_entry);
}

}  // namespace velk
