// What stands behind a leaderboard object: the board's name, and once it has
// been found or created on the backend its id and description. Only a
// prepared board (id not 0) takes uploads, attachments and parameter reads.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_IMPL_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_IMPL_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/modules/velk_sdk_game/leaderboards/leaderboard_outside.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk {

// A board as the backend describes it.
struct LeaderboardState {
  std::string name;
  uint64_t leaderboard_id = 0;
  int32_t total_entries = -1;
  int32_t sort_type = 0;
  int32_t display_type = 0;
  std::string parameters;
};

// The state a description gives. A count beyond what the game's 32-bit
// total can hold reads as the largest it can, not as its low bits (which
// could read as -1, "not prepared").
LeaderboardState StateOfMeta(const LeaderboardMeta& meta);

// True when a reply of result 0 names a board the game can use: one that
// carries a description with an id.
bool DescribesABoard(bool has_meta, const LeaderboardMeta& meta);

// The synchronous operations run on the game's thread, the Do tasks on pool
// workers; tasks of one board may overlap (the later find wins). `lock_`
// guards `state_`; no backend call, event or QoS report runs under it.
class VelkLeaderboard::Impl
    : public std::enable_shared_from_this<VelkLeaderboard::Impl> {
 public:
  Impl(std::string name, LeaderboardOutside outside);

  VelkString GetLeaderboardName();
  int32_t GetTotalEntriesCount();
  VelkResult AsyncGetLeaderboard(const VelkString& user_data);
  VelkResult GetLeaderboardParameters(LeaderboardParameters* param);
  IVelkLeaderboardEntries* CreateLeaderboardEntries();
  VelkResult AsyncUploadLeaderboard(const UploadLeaderboardParam& param,
                                    const VelkString& user_data);
  VelkResult GetLeaderboardSortType(EnumVelkLeaderboardSortType* sort_type);
  VelkResult GetLeaderboardDisplayType(
      EnumVelkLeaderboardDisplayType* display_type);
  VelkResult AsyncAttachSpaceWork(SpaceWorkID spacework_id,
                                  const VelkString& user_data);
  VelkResult SetLeaderboardMeta(const LeaderboardMeta& meta);

  void DoFindLeaderboard(const VelkString& user_data);
  void DoUploadLeaderboard(const UploadLeaderboardParam& param,
                           const VelkString& user_data);
  void DoAttachUGC(SpaceWorkID spacework_id, const VelkString& user_data);

  uint64_t leaderboard_id();

 private:
  LeaderboardState Snapshot();

  const LeaderboardOutside outside_;
  std::mutex lock_;
  LeaderboardState state_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_IMPL_H_
