// The per-call object of one leaderboard, a thin forwarder over the
// leaderboard module's implementation. Without one it answers neutral values,
// and still makes entries objects.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_H_

#include <memory>

#include "sdk/public/velk_leaderboard.h"

namespace velk {

// The backend's description of a board (a message of the leaderboard
// schema).
class LeaderboardMeta;

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkLeaderboard : public IVelkLeaderboard {
 public:
  explicit VelkLeaderboard(const char* leaderboard_name);
  ~VelkLeaderboard() override;
  VelkLeaderboard(const VelkLeaderboard&) = delete;
  VelkLeaderboard& operator=(const VelkLeaderboard&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkLeaderboard.
  VelkString GetLeaderboardName() override;
  int32_t GetTotalEntriesCount() override;
  VelkResult AsyncGetLeaderboard(const VelkString& user_data) override;
  VelkResult GetLeaderboardParameters(LeaderboardParameters* param) override;
  IVelkLeaderboardEntries* CreateLeaderboardEntries() override;
  VelkResult AsyncUploadLeaderboard(const UploadLeaderboardParam& update_param,
                                    const VelkString& user_data) override;
  VelkResult GetLeaderboardSortType(
      EnumVelkLeaderboardSortType* sort_type) override;
  VelkResult GetLeaderboardDisplayType(
      EnumVelkLeaderboardDisplayType* display_type) override;
  VelkResult AsyncAttachSpaceWork(SpaceWorkID spacework_id,
                                  const VelkString& user_data) override;

  // The leaderboard helper hands over the board's description once it has
  // it.
  VelkResult SetLeaderboardMeta(const LeaderboardMeta& meta);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_H_
