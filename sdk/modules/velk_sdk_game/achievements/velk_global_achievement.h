// The per-call object of the game-wide unlock rates, a thin forwarder over
// the achievement module's implementation. Without one it answers 1.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_H_

#include <memory>

#include "sdk/public/velk_achievement.h"

namespace velk {

// Game thread. Holds no lock of its own: thread safety is the
// implementation's.
class VelkGlobalAchievement : public IVelkGlobalAchievement {
 public:
  class Impl;

  // Over the library's metadata cache and backend.
  VelkGlobalAchievement();
  // Over `impl` as it is (null: none), for tests.
  explicit VelkGlobalAchievement(std::shared_ptr<Impl> impl);
  ~VelkGlobalAchievement() override;
  VelkGlobalAchievement(const VelkGlobalAchievement&) = delete;
  VelkGlobalAchievement& operator=(const VelkGlobalAchievement&) = delete;

  // IVelkComponent.
  uint64_t GetComponentVersion() override;
  int32_t Release() override;

  // IVelkGlobalAchievement.
  VelkResult AsyncRequestAchievement(const VelkString& user_data) override;
  VelkResult GetGlobalAchievedPercent(const VelkString& name,
                                      double* percent) override;
  VelkResult GetGlobalAchievedPercentDescending(int32_t index, VelkString* name,
                                                double* percent) override;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ACHIEVEMENTS_VELK_GLOBAL_ACHIEVEMENT_H_
