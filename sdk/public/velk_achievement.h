/// \file
/// Achievements: the helper the factory hands out, the per-call object of one
/// player's achievements and the game-wide unlock rates. Results of the Async
/// operations arrive as the events 2101 to 2103.
#ifndef VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_
#define VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_

#include <cstdint>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/public/velk_factory.h"

namespace velk {

/// The order of the operations of every interface here is the binary
/// interface; do not reorder. The caller owns a per-call object until its
/// Release.
class IVelkPlayerAchievement : public IVelkComponent {
 public:
  virtual VelkID GetVelkID() = 0;
  virtual VelkResult AsyncRequestAchievement(const VelkString& user_data) = 0;
  virtual VelkResult HasAchieved(const VelkString& name, bool* achieved) = 0;
  virtual VelkResult GetAchievementInfo(const VelkString& name,
                                        VelkString* achievement_info) = 0;
  virtual VelkResult AsyncTriggerAchievementProgress(
      const VelkString& name, uint32_t current_value, uint32_t max_value = 0,
      const VelkString& user_data = VelkString()) = 0;
  virtual VelkResult MakeAchievement(const VelkString& name) = 0;
  virtual VelkResult CancelAchievement(const VelkString& name) = 0;
  virtual VelkResult AsyncStoreAchievement(const VelkString& user_data) = 0;
  virtual VelkResult ResetAllAchievements() = 0;
  virtual VelkResult GetAllAchievementsName(VelkArray<VelkString>* names) = 0;
};

class IVelkGlobalAchievement : public IVelkComponent {
 public:
  virtual VelkResult AsyncRequestAchievement(const VelkString& user_data) = 0;
  virtual VelkResult GetGlobalAchievedPercent(const VelkString& name,
                                              double* percent) = 0;
  virtual VelkResult GetGlobalAchievedPercentDescending(int32_t index,
                                                        VelkString* name,
                                                        double* percent) = 0;
};

/// The factory's one helper; the game never frees it.
class IVelkAchievementHelper {
 public:
  /// A new object for `player`; 0 stands for the signed-in user.
  virtual IVelkPlayerAchievement* CreatePlayerAchievement(
      const VelkID& player) = 0;
  virtual IVelkGlobalAchievement* GetGlobalAchievement() = 0;
  virtual ~IVelkAchievementHelper() = default;
};

namespace velk_event {

/// The outcome of IVelkPlayerAchievement::AsyncRequestAchievement, for the
/// object's player.
class PlayerAchievementReceived
    : public VelkEvent<kVelkEventAchievementPlayerAchievementReceived> {};

/// One achievement of a store: its name and the progress the backend holds
/// (0 and 0 when the store failed).
class PlayerAchievementStored
    : public VelkEvent<kVelkEventAchievementPlayerAchievementStored> {
 public:
  bool group_achievement = false;
  VelkString achievement_name;
  uint32_t current_progress = 0;
  uint32_t max_progress = 0;
};

/// The outcome of IVelkGlobalAchievement::AsyncRequestAchievement; `count` is
/// the number of rates the game may read after a success, 0 otherwise.
class GlobalAchievementReceived
    : public VelkEvent<kVelkEventAchievementGlobalAchievementReceived> {
 public:
  int32_t count = 0;
};

}  // namespace velk_event

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_ACHIEVEMENT_H_
