/// \file
/// The factory a game gets from VelkFactory: its door to every module, and the
/// base of the objects that a module hands out per call.
#ifndef VELK_SDK_PUBLIC_VELK_FACTORY_H_
#define VELK_SDK_PUBLIC_VELK_FACTORY_H_

#include <cstdint>

namespace velk {

/// The module interfaces. Each is completed by the header of its module; a
/// game that only holds the pointer needs no more than this.
class IVelkPlayer;
class IVelkUsersHelper;
class IVelkFriends;
class IVelkFloatingWindow;
class IVelkBrowserHelper;
class IVelkInGamePurchase;
class IVelkZoneHelper;
class IVelkRoomHelper;
class IVelkGameServerHelper;
class IVelkStorageHelper;
class IVelkUserSpaceHelper;
class IVelkStatisticHelper;
class IVelkLeaderboardHelper;
class IVelkAchievementHelper;
class IVelkNetwork;
class IVelkApps;
class IVelkGame;
class IVelkUtils;
class IVelkAssetsHelper;
class IVelkDlcHelper;
class IVelkScreenshotHelper;
class IVelkVoiceHelper;
class IVelkSystemHelper;
class IVelkTextInputHelper;
class IVelkIMEHelper;
class IVelkHttpSessionHelper;
class IVelkSmallObjectServiceHelper;
class IVelkZoneServerHelper;
class IVelkGroupChatHelper;

/// The base of every object a module creates per call; the caller owns it
/// until Release.
class IVelkComponent {
 public:
  virtual uint64_t GetComponentVersion() = 0;
  /// Ends the object; the game must not use it afterwards.
  virtual int32_t Release() = 0;
  virtual ~IVelkComponent() = default;
};

/// The order of the operations is the binary interface with games and with
/// the managed binding, which call them by position. The game never frees the
/// factory nor anything it returns.
class IVelkFactory {
 public:
  virtual IVelkPlayer* VelkPlayer() = 0;
  virtual IVelkUsersHelper* VelkUsersHelper() = 0;
  virtual IVelkFriends* VelkFriends() = 0;
  virtual IVelkFloatingWindow* VelkFloatingWindow() = 0;
  virtual IVelkBrowserHelper* VelkBrowserHelper() = 0;
  virtual IVelkInGamePurchase* VelkInGamePurchase() = 0;
  virtual IVelkZoneHelper* VelkZoneHelper() = 0;
  virtual IVelkRoomHelper* VelkRoomHelper() = 0;
  virtual IVelkGameServerHelper* VelkGameServerHelper() = 0;
  virtual IVelkStorageHelper* VelkStorageHelper() = 0;
  virtual IVelkUserSpaceHelper* VelkUserSpaceHelper() = 0;
  virtual IVelkStatisticHelper* VelkStatisticHelper() = 0;
  virtual IVelkLeaderboardHelper* VelkLeaderboardHelper() = 0;
  virtual IVelkAchievementHelper* VelkAchievementHelper() = 0;
  virtual IVelkNetwork* VelkNetworkHelper() = 0;
  virtual IVelkApps* VelkApps() = 0;
  virtual IVelkGame* VelkGame() = 0;
  virtual IVelkUtils* VelkUtils() = 0;
  virtual IVelkAssetsHelper* VelkAssetsHelper() = 0;
  virtual IVelkDlcHelper* VelkDlcHelper() = 0;
  virtual IVelkScreenshotHelper* VelkScreenshotHelper() = 0;
  virtual IVelkVoiceHelper* VelkVoiceHelper() = 0;
  virtual IVelkSystemHelper* VelkSystemHelper() = 0;
  virtual IVelkTextInputHelper* VelkTextInputHelper() = 0;
  virtual IVelkIMEHelper* VelkIMETextInputHelper() = 0;
  virtual IVelkHttpSessionHelper* VelkHttpSessionHelper() = 0;
  virtual IVelkSmallObjectServiceHelper* VelkSmallObjectServiceHelper() = 0;
  virtual IVelkZoneServerHelper* VelkZoneServerHelper() = 0;
  virtual IVelkGroupChatHelper* VelkGroupChatHelper() = 0;
  virtual ~IVelkFactory() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FACTORY_H_
