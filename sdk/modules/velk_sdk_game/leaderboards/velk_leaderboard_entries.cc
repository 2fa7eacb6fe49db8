#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

// The leaderboard module brings Impl and with it the forwarding of each
// operation and the fields read from it; until then the pointer stays null
// and every operation answers its neutral value.

namespace velk {

VelkLeaderboardEntries::VelkLeaderboardEntries(const VelkString&,
                                               const VelkID&) {}
VelkLeaderboardEntries::~VelkLeaderboardEntries() = default;

uint64_t VelkLeaderboardEntries::GetComponentVersion() { return 0; }

int32_t VelkLeaderboardEntries::Release() {
  delete this;
  return 0;
}

VelkID VelkLeaderboardEntries::GetVelkID() { return NeutralAnswer<VelkID>(); }

VelkString VelkLeaderboardEntries::GetLeaderboardName() {
  return NeutralAnswer<VelkString>();
}

VelkResult VelkLeaderboardEntries::AsyncRequestLeaderboardEntries(
    const VelkID&, const RequestLeaderboardEntryParam&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

RequestLeaderboardEntryParam VelkLeaderboardEntries::GetEntriesParam() {
  // The default record: type 0, both ranges 0, no user coordinate.
  return RequestLeaderboardEntryParam();
}

int32_t VelkLeaderboardEntries::GetEntriesCount() {
  return NeutralAnswer<int32_t>();
}

VelkResult VelkLeaderboardEntries::GetLeaderboardEntry(int32_t,
                                                       LeaderboardEntry*) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
