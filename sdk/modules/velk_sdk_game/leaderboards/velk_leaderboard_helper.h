// The leaderboard helper the factory hands out: a thin forwarder over its
// implementation (velk_leaderboard_helper_impl.h), which opens and creates
// board objects. Without one it answers null.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_H_

#include <memory>

#include "sdk/public/velk_leaderboard.h"

namespace velk {

// Game thread. Holds no lock of its own.
class VelkLeaderboardHelper : public IVelkLeaderboardHelper {
 public:
  // The process's one helper, made on first use (safe from any thread).
  static VelkLeaderboardHelper& Instance();

  class Pimpl;
  struct CreateLeaderboardOptions;

  // Over the library's task pool, backend and events.
  VelkLeaderboardHelper();
  // Over `pimpl` as it is (null: none), for tests.
  explicit VelkLeaderboardHelper(std::shared_ptr<Pimpl> pimpl);
  ~VelkLeaderboardHelper() override;
  VelkLeaderboardHelper(const VelkLeaderboardHelper&) = delete;
  VelkLeaderboardHelper& operator=(const VelkLeaderboardHelper&) = delete;

  IVelkLeaderboard* OpenLeaderboard(
      const VelkString& leaderboard_name) override;
  // Without an implementation `result` is left as it was.
  IVelkLeaderboard* AsyncCreateLeaderboard(const VelkString& leaderboard_name,
                                           int32_t sort_type,
                                           int32_t display_type,
                                           const VelkString& user_data,
                                           VelkResult* result) override;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_LEADERBOARDS_VELK_LEADERBOARD_HELPER_H_
