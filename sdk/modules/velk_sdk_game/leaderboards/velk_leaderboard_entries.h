// The per-call object of a selection of a leaderboard's entries, a thin
// forwarder over its implementation (velk_leaderboard_entries_impl.h).
// Without one it answers neutral values.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_H_

#include <cstdint>
#include <memory>

#include "sdk/public/velk_leaderboard.h"

namespace velk {

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkLeaderboardEntries : public IVelkLeaderboardEntries {
 public:
  class Impl;

  // The entries of the board of that name and id (0: not prepared, every
  // request refused) over the library's task pool, backend and events.
  VelkLeaderboardEntries(const VelkString& leaderboard_name,
                         uint64_t leaderboard_id);
  // Over `impl` as it is (null: none); boards and tests.
  explicit VelkLeaderboardEntries(std::shared_ptr<Impl> impl);
  ~VelkLeaderboardEntries() override;
  VelkLeaderboardEntries(const VelkLeaderboardEntries&) = delete;
  VelkLeaderboardEntries& operator=(const VelkLeaderboardEntries&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkLeaderboardEntries.
  VelkID GetVelkID() override;
  VelkString GetLeaderboardName() override;
  VelkResult AsyncRequestLeaderboardEntries(
      const VelkID& player, const RequestLeaderboardEntryParam& param,
      const VelkString& user_data) override;
  RequestLeaderboardEntryParam GetEntriesParam() override;
  int32_t GetEntriesCount() override;
  VelkResult GetLeaderboardEntry(int32_t index,
                                 LeaderboardEntry* leaderboard_entry) override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_ENTRIES_H_
