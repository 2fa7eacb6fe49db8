/*
 * Hands out the SDK's feature modules to callers that know only their public interfaces. One
 * process-wide factory is created on first use, and its getters forward to the accessor of the
 * module concerned, keeping no pointer or other state of their own here. The conversion from the
 * concrete class to its interface happens in the return statements, which is why the full module
 * headers are included. Callers receive pointers to shared objects and do not own them. A getter
 * may be the first to touch its module, so anything the module's accessor does on first use
 * happens during that call.
 */
#include "sdk/modules/velk_sdk_game/factory/velk_game_factory.h"

#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/http/velk_http_session_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_ime_helper.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_small_object_service_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/user_space/user_space_helper.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/achievements/velk_achievement.h"
#include "sdk/modules/velk_sdk_game/apps/velk_apps.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/game/velk_game.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_game_server_helper.h"
#include "sdk/modules/velk_sdk_game/leaderboards/velk_leaderboard_helper.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_zone_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "sdk/modules/velk_sdk_game/statistics/velk_statistic.h"
#include "sdk/modules/velk_sdk_game/system/velk_system_helper.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"
#include "sdk/modules/velk_sdk_game/voice/velk_voice_helper.h"

namespace velk {

// The initialisation of a local static is thread-safe, so threads that arrive together get the
// same factory.
VelkGameFactory& VelkGameFactory::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkGameFactory* const factory = new VelkGameFactory;
  return *factory;
}

// One getter per slot, in slot order. Each returns its module's singleton
// getter once the module has joined the library.
IVelkPlayer* VelkGameFactory::VelkPlayer() {
  // The leading ::velk:: is needed here: inside the class, the plain name VelkPlayer finds this
  // member function before the class of the same name. Other getters that share their module's
  // name qualify it for the same reason.
  return &::velk::VelkPlayer::Instance();
}
IVelkUsersHelper* VelkGameFactory::VelkUsersHelper() {
  // No qualification is needed where the class and the getter have different names, as here.
  return &VelkUsersImpl::Instance();
}
IVelkFriends* VelkGameFactory::VelkFriends() {
  return &VelkFriendsImpl::Instance();
}
IVelkFloatingWindow* VelkGameFactory::VelkFloatingWindow() {
  return &VelkSDKFloatWindow::GetInstance();
}
IVelkBrowserHelper* VelkGameFactory::VelkBrowserHelper() {
  return &::velk::VelkBrowserHelper::GetInstance();
}
IVelkInGamePurchase* VelkGameFactory::VelkInGamePurchase() {
  return &::velk::VelkInGamePurchase::Instance();
}
IVelkZoneHelper* VelkGameFactory::VelkZoneHelper() {
  return &ZoneHelper::Instance();
}
IVelkRoomHelper* VelkGameFactory::VelkRoomHelper() {
  return &RoomHelper::Instance();
}
IVelkGameServerHelper* VelkGameFactory::VelkGameServerHelper() {
  return &::velk::VelkGameServerHelper::Instance();
}
IVelkStorageHelper* VelkGameFactory::VelkStorageHelper() {
  // This accessor is a free function that already returns a pointer, so no address is taken and
  // its result is passed on as it is.
  return StorageHelperInstance();
}
IVelkUserSpaceHelper* VelkGameFactory::VelkUserSpaceHelper() {
  return &UserSpaceHelper::Instance();
}
IVelkStatisticHelper* VelkGameFactory::VelkStatisticHelper() {
  return &VelkStatsHelper::Instance();
}
IVelkLeaderboardHelper* VelkGameFactory::VelkLeaderboardHelper() {
  return &::velk::VelkLeaderboardHelper::Instance();
}
IVelkAchievementHelper* VelkGameFactory::VelkAchievementHelper() {
  return &VelkAchievement::Instance();
}
IVelkNetwork* VelkGameFactory::VelkNetworkHelper() {
  // The getter's name ends in Helper and the class's does not, so the plain class name is not
  // hidden.
  return &VelkNetwork::Instance();
}
IVelkApps* VelkGameFactory::VelkApps() { return &::velk::VelkApps::Instance(); }
IVelkGame* VelkGameFactory::VelkGame() { return &::velk::VelkGame::Instance(); }
IVelkUtils* VelkGameFactory::VelkUtils() {
  return &::velk::VelkUtils::Instance();
}
IVelkAssetsHelper* VelkGameFactory::VelkAssetsHelper() {
  return &::velk::VelkAssetsHelper::Instance();
}
IVelkDlcHelper* VelkGameFactory::VelkDlcHelper() {
  return &::velk::VelkDlcHelper::GetInstance();
}
IVelkScreenshotHelper* VelkGameFactory::VelkScreenshotHelper() {
  return &::velk::VelkScreenshotHelper::Instance();
}
IVelkVoiceHelper* VelkGameFactory::VelkVoiceHelper() {
  return &::velk::VelkVoiceHelper::GetInstance();
}
IVelkSystemHelper* VelkGameFactory::VelkSystemHelper() {
  return &::velk::VelkSystemHelper::Instance();
}
IVelkTextInputHelper* VelkGameFactory::VelkTextInputHelper() {
  // Text input and IME are two slots served by one class. This one returns the instance itself,
  // converted to its text input interface.
  return &VelkIMEHelper::GetInstance();
}
IVelkIMEHelper* VelkGameFactory::VelkIMETextInputHelper() {
  // The IME interface comes from the class's own accessor, not from converting the instance here.
  // The two getters return unrelated pointer types, so a caller should ask for the interface it
  // needs and not cast one result to the other.
  return VelkIMEHelper::GetIMEHelperInterface();
}
IVelkHttpSessionHelper* VelkGameFactory::VelkHttpSessionHelper() {
  return &::velk::VelkHttpSessionHelper::Instance();
}
IVelkSmallObjectServiceHelper* VelkGameFactory::VelkSmallObjectServiceHelper() {
  return &::velk::VelkSmallObjectServiceHelper::Instance();
}
IVelkZoneServerHelper* VelkGameFactory::VelkZoneServerHelper() {
  return &::velk::VelkZoneServerHelper::Instance();
}
IVelkGroupChatHelper* VelkGameFactory::VelkGroupChatHelper() {
  // The group chat slot is served by the group helper. As with the other slots, the position
  // callers rely on follows from the order of declaration, so moving a definition within these
  // lines changes nothing for them, while reordering the declarations would.
  return &VelkGroupHelper::Instance();
}

}  // namespace velk
