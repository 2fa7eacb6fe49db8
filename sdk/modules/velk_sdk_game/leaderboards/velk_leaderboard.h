// The per-call object of one leaderboard, a thin forwarder over its
// implementation (velk_leaderboard_impl.h). Without one it answers neutral
// values, and still makes entries objects.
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
  class Impl;

  // A board of that name over the library's task pool, backend and events.
  explicit VelkLeaderboard(const char* leaderboard_name);
  // Over `impl` as it is (null: none); the helper and tests.
  explicit VelkLeaderboard(std::shared_ptr<Impl> impl);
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

  // Takes the backend's description of the board (its creation does).
  VelkResult SetLeaderboardMeta(const LeaderboardMeta& meta);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_H_
