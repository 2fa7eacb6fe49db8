/// \file
/// The factory a game gets from VelkFactory: its door to every module, and the
/// base of the objects that a module hands out per call.
#ifndef VELK_SDK_PUBLIC_VELK_FACTORY_H_
#define VELK_SDK_PUBLIC_VELK_FACTORY_H_

#include <cstdint>

namespace velk {

// The module interfaces. Each is completed by the header of its module; a
// game that only holds the pointer needs no more than this.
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
  /// The object's interface version; 0 for every object of this SDK.
  virtual uint64_t GetComponentVersion() = 0;
  /// Ends the object; the game must not use it afterwards.
  virtual int32_t Release() = 0;
  /// Games end an object with Release, not delete.
  virtual ~IVelkComponent() = default;
};

/// The door to every service: VelkFactory answers it (null before
/// VelkPrepareEnvironment and after VelkFinalize). Each getter answers the
/// service's one helper, declared in the header named beside it, made ready
/// on the first call; the game never frees the factory nor a helper. Call
/// them on the game thread. The order of the operations is the binary
/// interface with games and with the managed binding, which call them by
/// position.
class IVelkFactory {
 public:
  /// Slot 0: the signed-in player and session tickets (velk_player.h).
  virtual IVelkPlayer* VelkPlayer() = 0;
  /// Slot 1: users' information, invitations and limits (velk_users.h).
  virtual IVelkUsersHelper* VelkUsersHelper() = 0;
  /// Slot 2: the friend list, metadata and played-with records
  /// (velk_friends.h).
  virtual IVelkFriends* VelkFriends() = 0;
  /// Slot 3: the platform's overlay windows (velk_floating_window.h).
  virtual IVelkFloatingWindow* VelkFloatingWindow() = 0;
  /// Slot 4: browser windows and off-screen pages (velk_browser.h).
  virtual IVelkBrowserHelper* VelkBrowserHelper() = 0;
  /// Slot 5: products and purchases (velk_in_game_purchase.h).
  virtual IVelkInGamePurchase* VelkInGamePurchase() = 0;
  /// Slot 6: the game's zones and the rooms in them (velk_zone.h).
  virtual IVelkZoneHelper* VelkZoneHelper() = 0;
  /// Slot 7: matchmaking rooms (velk_room.h).
  virtual IVelkRoomHelper* VelkRoomHelper() = 0;
  /// Slot 8: game servers and the server list (velk_game_server.h).
  virtual IVelkGameServerHelper* VelkGameServerHelper() = 0;
  /// Slot 9: cloud files and stream files (velk_storage.h).
  virtual IVelkStorageHelper* VelkStorageHelper() = 0;
  /// Slot 10: space-work queries, subscriptions and votes (velk_user_space.h).
  virtual IVelkUserSpaceHelper* VelkUserSpaceHelper() = 0;
  /// Slot 11: player and game-wide statistics (velk_statistic.h).
  virtual IVelkStatisticHelper* VelkStatisticHelper() = 0;
  /// Slot 12: leaderboards (velk_leaderboard.h).
  virtual IVelkLeaderboardHelper* VelkLeaderboardHelper() = 0;
  /// Slot 13: achievements (velk_achievement.h).
  virtual IVelkAchievementHelper* VelkAchievementHelper() = 0;
  /// Slot 14: peer-to-peer packets (velk_network.h).
  virtual IVelkNetwork* VelkNetworkHelper() = 0;
  /// Slot 15: the installed games and the wish-play state (velk_apps.h).
  virtual IVelkApps* VelkApps() = 0;
  /// Slot 16: the game's own information and settings (velk_game.h).
  virtual IVelkGame* VelkGame() = 0;
  /// Slot 17: images, the text filter and the utilities (velk_utils.h).
  virtual IVelkUtils* VelkUtils() = 0;
  /// Slot 18: the player's inventory of assets (velk_assets.h).
  virtual IVelkAssetsHelper* VelkAssetsHelper() = 0;
  /// Slot 19: the game's DLCs (velk_dlc.h).
  virtual IVelkDlcHelper* VelkDlcHelper() = 0;
  /// Slot 20: screenshots (velk_screenshot.h).
  virtual IVelkScreenshotHelper* VelkScreenshotHelper() = 0;
  /// Slot 21: voice channels (velk_voice.h).
  virtual IVelkVoiceHelper* VelkVoiceHelper() = 0;
  /// Slot 22: the platform state (velk_system.h).
  virtual IVelkSystemHelper* VelkSystemHelper() = 0;
  /// Slot 23: the soft keyboard (velk_text_input.h).
  virtual IVelkTextInputHelper* VelkTextInputHelper() = 0;
  /// Slot 24: the input method (velk_ime_helper.h); the same object as the soft
  /// keyboard's.
  virtual IVelkIMEHelper* VelkIMETextInputHelper() = 0;
  /// Slot 25: the game's own HTTP requests (velk_http_session.h).
  virtual IVelkHttpSessionHelper* VelkHttpSessionHelper() = 0;
  /// Slot 26: small objects (velk_small_object.h).
  virtual IVelkSmallObjectServiceHelper* VelkSmallObjectServiceHelper() = 0;
  /// Slot 27: the platform's zone tree (velk_zone_server.h).
  virtual IVelkZoneServerHelper* VelkZoneServerHelper() = 0;
  /// Slot 28: the game's chat groups (velk_group_chat.h).
  virtual IVelkGroupChatHelper* VelkGroupChatHelper() = 0;
  /// Not called by the game: the factory belongs to the library.
  virtual ~IVelkFactory() = default;
};

}  // namespace velk

#endif  // VELK_SDK_PUBLIC_VELK_FACTORY_H_
