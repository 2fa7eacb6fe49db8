// The one factory object VelkFactory hands out. It holds nothing; each
// getter asks the singleton getter of one module's public object.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VELK_GAME_FACTORY_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VELK_GAME_FACTORY_H_

#include "sdk/public/velk_factory.h"

namespace velk {

// Game thread, as the first use of every module singleton is.
class VelkGameFactory : public IVelkFactory {
 public:
  static VelkGameFactory& Instance();

  // A getter answers null while its module has not joined the library.
  IVelkPlayer* VelkPlayer() override;
  IVelkUsersHelper* VelkUsersHelper() override;
  IVelkFriends* VelkFriends() override;
  IVelkFloatingWindow* VelkFloatingWindow() override;
  IVelkBrowserHelper* VelkBrowserHelper() override;
  IVelkInGamePurchase* VelkInGamePurchase() override;
  IVelkZoneHelper* VelkZoneHelper() override;
  IVelkRoomHelper* VelkRoomHelper() override;
  IVelkGameServerHelper* VelkGameServerHelper() override;
  IVelkStorageHelper* VelkStorageHelper() override;
  IVelkUserSpaceHelper* VelkUserSpaceHelper() override;
  IVelkStatisticHelper* VelkStatisticHelper() override;
  IVelkLeaderboardHelper* VelkLeaderboardHelper() override;
  IVelkAchievementHelper* VelkAchievementHelper() override;
  IVelkNetwork* VelkNetworkHelper() override;
  IVelkApps* VelkApps() override;
  IVelkGame* VelkGame() override;
  IVelkUtils* VelkUtils() override;
  IVelkAssetsHelper* VelkAssetsHelper() override;
  IVelkDlcHelper* VelkDlcHelper() override;
  IVelkScreenshotHelper* VelkScreenshotHelper() override;
  IVelkVoiceHelper* VelkVoiceHelper() override;
  IVelkSystemHelper* VelkSystemHelper() override;
  IVelkTextInputHelper* VelkTextInputHelper() override;
  IVelkIMEHelper* VelkIMETextInputHelper() override;
  IVelkHttpSessionHelper* VelkHttpSessionHelper() override;
  IVelkSmallObjectServiceHelper* VelkSmallObjectServiceHelper() override;
  IVelkZoneServerHelper* VelkZoneServerHelper() override;
  IVelkGroupChatHelper* VelkGroupChatHelper() override;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FACTORY_VELK_GAME_FACTORY_H_
