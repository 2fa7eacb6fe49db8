#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/http/velk_http_session_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/game/velk_game.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"

namespace velk {

VelkGameFactory& VelkGameFactory::Instance() {
  static VelkGameFactory factory;
  return factory;
}

// One getter per slot, in slot order. Each returns its module's singleton
// getter once the module has joined the library.
IVelkPlayer* VelkGameFactory::VelkPlayer() {
  return &::velk::VelkPlayer::Instance();
}
IVelkUsersHelper* VelkGameFactory::VelkUsersHelper() {
  return &VelkUsersImpl::Instance();
}
IVelkFriends* VelkGameFactory::VelkFriends() {
  return &VelkFriendsImpl::Instance();
}
IVelkFloatingWindow* VelkGameFactory::VelkFloatingWindow() { return nullptr; }
IVelkBrowserHelper* VelkGameFactory::VelkBrowserHelper() { return nullptr; }
IVelkInGamePurchase* VelkGameFactory::VelkInGamePurchase() { return nullptr; }
IVelkZoneHelper* VelkGameFactory::VelkZoneHelper() { return nullptr; }
IVelkRoomHelper* VelkGameFactory::VelkRoomHelper() { return nullptr; }
IVelkGameServerHelper* VelkGameFactory::VelkGameServerHelper() {
  return nullptr;
}
IVelkStorageHelper* VelkGameFactory::VelkStorageHelper() {
  return StorageHelperInstance();
}
IVelkUserSpaceHelper* VelkGameFactory::VelkUserSpaceHelper() { return nullptr; }
IVelkStatisticHelper* VelkGameFactory::VelkStatisticHelper() { return nullptr; }
IVelkLeaderboardHelper* VelkGameFactory::VelkLeaderboardHelper() {
  return nullptr;
}
IVelkAchievementHelper* VelkGameFactory::VelkAchievementHelper() {
  return nullptr;
}
IVelkNetwork* VelkGameFactory::VelkNetworkHelper() {
  return &VelkNetwork::Instance();
}
IVelkApps* VelkGameFactory::VelkApps() { return &::velk::VelkApps::Instance(); }
IVelkGame* VelkGameFactory::VelkGame() { return &::velk::VelkGame::Instance(); }
IVelkUtils* VelkGameFactory::VelkUtils() {
  return &::velk::VelkUtils::Instance();
}
IVelkAssetsHelper* VelkGameFactory::VelkAssetsHelper() { return nullptr; }
IVelkDlcHelper* VelkGameFactory::VelkDlcHelper() {
  return &::velk::VelkDlcHelper::GetInstance();
}
IVelkScreenshotHelper* VelkGameFactory::VelkScreenshotHelper() {
  return nullptr;
}
IVelkVoiceHelper* VelkGameFactory::VelkVoiceHelper() { return nullptr; }
IVelkSystemHelper* VelkGameFactory::VelkSystemHelper() { return nullptr; }
IVelkTextInputHelper* VelkGameFactory::VelkTextInputHelper() { return nullptr; }
IVelkIMEHelper* VelkGameFactory::VelkIMETextInputHelper() { return nullptr; }
IVelkHttpSessionHelper* VelkGameFactory::VelkHttpSessionHelper() {
  return &::velk::VelkHttpSessionHelper::Instance();
}
IVelkSmallObjectServiceHelper* VelkGameFactory::VelkSmallObjectServiceHelper() {
  return nullptr;
}
IVelkZoneServerHelper* VelkGameFactory::VelkZoneServerHelper() {
  return nullptr;
}
IVelkGroupChatHelper* VelkGameFactory::VelkGroupChatHelper() { return nullptr; }

}  // namespace velk
