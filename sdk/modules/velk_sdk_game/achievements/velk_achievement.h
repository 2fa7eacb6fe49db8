// The achievement helper the factory hands out: it makes a new per-call
// achievement object on every call.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_H_

#include <memory>

#include "sdk/public/velk_achievement.h"

namespace velk {

// Game thread. Holds no lock of its own.
class VelkAchievement : public IVelkAchievementHelper {
 public:
  // The process's one helper, made on first use (safe from any thread).
  static VelkAchievement& Instance();

  VelkAchievement();
  ~VelkAchievement() override;
  VelkAchievement(const VelkAchievement&) = delete;
  VelkAchievement& operator=(const VelkAchievement&) = delete;

  IVelkPlayerAchievement* CreatePlayerAchievement(
      const VelkID& player) override;
  IVelkGlobalAchievement* GetGlobalAchievement() override;

  class Pimpl;

 private:
  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_ACHIEVEMENT_H_
