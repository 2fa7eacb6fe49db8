#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"

// The leaderboard module brings Impl and with it the forwarding of each
// operation and the fields read from it; until then the pointer stays null
// and every operation answers its neutral value.

namespace velk {

VelkLeaderboard::VelkLeaderboard(const char*) {}
VelkLeaderboard::~VelkLeaderboard() = default;

uint64_t VelkLeaderboard::GetComponentVersion() { return 0; }

int32_t VelkLeaderboard::Release() {
  delete this;
  return 0;
}

VelkString VelkLeaderboard::GetLeaderboardName() {
  return NeutralAnswer<VelkString>();
}

int32_t VelkLeaderboard::GetTotalEntriesCount() {
  // Not 0: a game tells an unprepared board from an empty one by it.
  return -1;
}

VelkResult VelkLeaderboard::AsyncGetLeaderboard(const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkLeaderboard::GetLeaderboardParameters(LeaderboardParameters*) {
  return NeutralAnswer<VelkResult>();
}

IVelkLeaderboardEntries* VelkLeaderboard::CreateLeaderboardEntries() {
  // Made also without an implementation: the game always gets an object it
  // can release. The player id is the implementation's, 0 without one.
  return new VelkLeaderboardEntries(GetLeaderboardName(), VelkID());
}

VelkResult VelkLeaderboard::AsyncUploadLeaderboard(
    const UploadLeaderboardParam&, const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkLeaderboard::GetLeaderboardSortType(
    EnumVelkLeaderboardSortType* sort_type) {
  // The missing implementation is answered before the output is checked.
  if (!impl_) return NeutralAnswer<VelkResult>();
  if (sort_type == nullptr) return kErrorInvalidParam;
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkLeaderboard::GetLeaderboardDisplayType(
    EnumVelkLeaderboardDisplayType* display_type) {
  if (!impl_) return NeutralAnswer<VelkResult>();
  if (display_type == nullptr) return kErrorInvalidParam;
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkLeaderboard::AsyncAttachSpaceWork(SpaceWorkID,
                                                 const VelkString&) {
  return NeutralAnswer<VelkResult>();
}

VelkResult VelkLeaderboard::SetLeaderboardMeta(const LeaderboardMeta&) {
  return NeutralAnswer<VelkResult>();
}

}  // namespace velk
