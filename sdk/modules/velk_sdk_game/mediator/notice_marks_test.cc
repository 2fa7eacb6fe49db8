// The notices the modules of the game-side library mark as it loads (this
// program links the mediator, and through it every module), read back from
// the callback manager: exactly these ids are held to a notice's bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "sdk/common/callback_mgr.h"
#include "sdk/modules/velk_sdk/cross/velk_friends_source_update.h"
#include "sdk/modules/velk_sdk/storage/remote_storage_events.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"

namespace velk {
namespace {

constexpr int32_t kNotices[] = {
    kVelkEventFinalize,
    kVelkEventSystemStateChanged,
    kVelkPlatformNotifyEventJoinGameByGameServer,
    kVelkPlatformNotifyEventJoinGameByRoom,
    kVelkPlatformNotifyEventJoinGameByUser,
    kVelkEventAssetsAssetsChanged,
    kVelkEventRoomNotifyMetadataChanged,
    kVelkEventRoomNotifyMemberChanged,
    kVelkEventRoomNotifyMemberkicked,
    kVelkEventRoomNotifyRoomDestroyed,
    kVelkEventRoomNotifyRoomOwnerChanged,
    kVelkEventRoomNotifyRoomDataReceived,
    kVelkEventRoomNotifyRoomGameServerChanged,
    kVelkEventFriendsOnlineStateChanged,
    kVelkEventFriendsMetadataChanged,
    kVelkEventPlayerAntiAddictionGameOnlineTimeChanged,
    kVelkEventUsersNotifyInviter,
    kVelkEventUsersRespondInvitation,
    kVelkEventShowFloatingNotifyWindow,
    kVelkEventBrowserJavascriptEvent,
    kVelkEventBrowserTryNavigateNewPageRequest,
    kVelkEventBrowserPaint,
    kVelkEventBrowserDamageRectPaint,
    kVelkEventBrowserNavigeteResult,
    kVelkEventBrowserStateChanged,
    kVelkEventBrowserTitleChanged,
    kVelkEventNetworkCreateSessionRequest,
    kVelkEventNetworkCreateSessionFailed,
    kVelkEventDlcInstallProgress,
    kVelkEventScreenshotTakeScreenshotRequest,
    kVelkEventVoiceChannelDataCaptured,
    kVelkEventVoiceChannelInviteEvent,
    kVelkEventVoiceChannelMemberChangedEvent,
    kVelkEventVoiceChannelSpeakingUsersChangedEvent,
    kVelkEventIMEHelperTextInputSelectedResult,
    kVelkEventFriendsSourceUpdate,
    kVelkEventUpdateIMChannelState,
    kVelkEventRoomDataUpdate,
    kVelkEventRoomChatUpdate,
    kVelkEventRoomKicked,
    kVelkEventRoomDestory,
    kVelkEventRoomNotify,
    kVelkEventRoomOwnerUpdate,
    kVelkEventRoomGameServerUpdate,
    kRemoteStorageSyncProgress,
};

bool Listed(int32_t id) {
  return std::find(std::begin(kNotices), std::end(kNotices), id) !=
         std::end(kNotices);
}

TEST(NoticeMarksTest, TheModulesMarkTheirNoticesAndNothingElse) {
  for (int32_t id : kNotices) {
    EXPECT_TRUE(CallbackMgr::IsNoticeId(id)) << id;
  }
  // Every other id of the ranges the modules use answers a call: among
  // them the friends list, a notice that also answers AsyncUpdateFriendsData,
  // and the storage's own results beside its progress.
  for (int32_t id = 1; id < 300000; ++id) {
    if (Listed(id)) continue;
    ASSERT_FALSE(CallbackMgr::IsNoticeId(id)) << id;
  }
}

}  // namespace
}  // namespace velk
