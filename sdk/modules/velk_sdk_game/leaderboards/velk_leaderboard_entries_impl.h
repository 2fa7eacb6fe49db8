// What stands behind a leaderboard-entries object: the board's name and id
// as they were when the object was made, and the entries of its last
// successful download, read by index.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_entries.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk {

// The entries of a download reply, in its order.
std::vector<LeaderboardEntry> EntriesOfReply(
    const DownloadLeaderboardResponse& reply);

// The reads run on the game's thread, the download on a pool worker; two
// downloads may overlap and the later to finish wins. `lock_` guards the
// last request's player and parameters and the entry list; the worker
// replaces the list in one step under it and readers copy under it.
class VelkLeaderboardEntries::Impl
    : public std::enable_shared_from_this<VelkLeaderboardEntries::Impl> {
 public:
  Impl(std::string name, uint64_t leaderboard_id, LeaderboardOutside outside);

  VelkID GetVelkID();
  VelkString GetLeaderboardName();
  VelkResult AsyncRequestLeaderboardEntries(
      const VelkID& player, const RequestLeaderboardEntryParam& param,
      const VelkString& user_data);
  RequestLeaderboardEntryParam GetEntriesParam();
  int32_t GetEntriesCount();
  VelkResult GetLeaderboardEntry(int32_t index, LeaderboardEntry* entry);

  void DoRequestScoreboradEntries(const VelkID& player,
                                  const RequestLeaderboardEntryParam& param,
                                  const VelkString& user_data);

 private:
  const std::string name_;
  const uint64_t leaderboard_id_;
  const LeaderboardOutside outside_;
  std::mutex lock_;
  RequestLeaderboardEntryParam param_;
  VelkID player_;
  std::vector<LeaderboardEntry> entries_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_IMPL_H_
