// The per-call object of one player's achievements, a thin forwarder over the
// achievement module's implementation. Without one it answers neutral values.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_H_

#include <memory>

#include "sdk/public/velk_achievement.h"

namespace velk {

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkPlayerAchievement : public IVelkPlayerAchievement {
 public:
  class Impl;

  // For `player`; 0 stands for the signed-in user (common information key
  // 1000).
  explicit VelkPlayerAchievement(const VelkID& player);
  // Over `impl` as it is (null: none), for tests.
  explicit VelkPlayerAchievement(std::shared_ptr<Impl> impl);
  ~VelkPlayerAchievement() override;
  VelkPlayerAchievement(const VelkPlayerAchievement&) = delete;
  VelkPlayerAchievement& operator=(const VelkPlayerAchievement&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkPlayerAchievement.
  VelkID GetVelkID() override;
  VelkResult AsyncRequestAchievement(const VelkString& user_data) override;
  VelkResult HasAchieved(const VelkString& name, bool* achieved) override;
  VelkResult GetAchievementInfo(const VelkString& name,
                                VelkString* achievement_info) override;
  VelkResult AsyncTriggerAchievementProgress(
      const VelkString& name, uint32_t current_value, uint32_t max_value = 0,
      const VelkString& user_data = VelkString()) override;
  VelkResult MakeAchievement(const VelkString& name) override;
  VelkResult CancelAchievement(const VelkString& name) override;
  VelkResult AsyncStoreAchievement(const VelkString& user_data) override;
  VelkResult ResetAllAchievements() override;
  VelkResult GetAllAchievementsName(VelkArray<VelkString>* names) override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_PLAYER_ACHIEVEMENT_H_
