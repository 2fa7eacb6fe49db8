// The platform client's commands: the table that routes each to its handler,
// and the small handlers the mediator runs itself.
#include <algorithm>
#include <iterator>
#include <string>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/browser/velk_browser_helper.h"
#include "sdk/modules/velk_sdk/dedicated_server/velk_dedicated_server_mgr.h"
#include "sdk/modules/velk_sdk/dlc/velk_dlc_helper.h"
#include "sdk/modules/velk_sdk/joystick/velk_game_keyset_mgr.h"
#include "sdk/modules/velk_sdk/overlay/popup_window_mgr.h"
#include "sdk/modules/velk_sdk/overlay/velk_sdk_float_window.h"
#include "sdk/modules/velk_sdk/screenshot/velk_screenshot_helper.h"
#include "sdk/modules/velk_sdk/storage/velk_storage_help.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"
#include "sdk/modules/velk_sdk/store/velk_in_game_purchase.h"
#include "sdk/modules/velk_sdk/url_mgr/velk_url_mgr.h"
#include "sdk/modules/velk_sdk/user_space/user_space_base_helper.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/mediator/velk_game_mediator_pimpl.h"
#include "sdk/modules/velk_sdk_game/online_time/velk_game_online_time_mgr.h"
#include "sdk/modules/velk_sdk_game/player/velk_player.h"
#include "sdk/modules/velk_sdk_game/room/velk_group_helper.h"
#include "sdk/modules/velk_sdk_game/room/velk_im_msg.h"
#include "sdk/modules/velk_sdk_game/room/velk_zone_server_helper.h"
#include "sdk/modules/velk_sdk_game/users/velk_users_impl.h"
#include "sdk/modules/velk_sdk_game/voice/velk_push_msg_mgr.h"
#include "sdk/modules/velk_share/service/appstore_info.h"
#include "sdk/modules/velk_share/service/service_endpoint.h"
#include "sdk/public/velk_store_window_events.h"
#include "sdk/public/velk_system_events.h"

namespace velk {

using velk_game_protocol::VelkGameMessage;
using Pimpl = VelkGameMediator::Pimpl;

namespace {

// Notices: the platform's notices to the game: its state, the SDK's end, a join
// by game server or room.
const NoticeIds kNotices{kVelkEventFinalize, kVelkEventSystemStateChanged,
                         kVelkPlatformNotifyEventJoinGameByGameServer,
                         kVelkPlatformNotifyEventJoinGameByRoom};

// Commands 100 to 158 and who handles them. A null handler is a receiver of
// another component, or one that has not joined the library yet; 139 and 143
// have no row and are logged as invalid.
constexpr Pimpl::Route kRoutes[] = {
    {100, 100, &Pimpl::ReceiveGameInitializeInfo},
    {101, 101, &Pimpl::ReceiveGameConfigInfo},
    {102, 105, &Pimpl::ReceiveBrowserPackage},
    {106, 106, &Pimpl::ReceiveInGamePurchaseWindowCreate},
    {107, 107, &Pimpl::ReceiveInGamePurchaseResult},
    {108, 108, &Pimpl::ReceiveInGamePurchaseWindowClose},
    {109, 112, &Pimpl::ReceiveFloatWindowPackage},
    {113, 113, &Pimpl::ReceiveIMChannelStateChanged},
    {114, 114, &Pimpl::ReceiveIMMsg},
    {115, 115, nullptr},  // player and session keeper, as their own listeners
    {116, 116, &Pimpl::ReceiveGameServerInitializeInfo},
    {117, 117, &Pimpl::ReceiveUpdatePlatformState},
    {118, 118, &Pimpl::ReceivePopupWindowResponse},
    {120, 122, &Pimpl::ReceiveDlcPackage},
    {123, 126, &Pimpl::ForwardDownloadReply},
    {127, 128, &Pimpl::ReceiveFloatWindowPackage},
    {129, 130, &Pimpl::ReceiveDlcPackage},
    {131, 131, &Pimpl::ReceiveFriendsPackage},
    {132, 134, &Pimpl::ReceiveScreenshotPackage},
    {135, 135, &Pimpl::ReceiveFriendsPackage},
    {136, 136, &Pimpl::ReceiveDirtyCheckDatabase},
    {137, 137, &Pimpl::ReceiveCloudStorageEnable},
    {138, 138, &Pimpl::ReceiveSubscriptionNotify},
    {140, 140, &Pimpl::ReceiveUpdateSignTicket},
    {144, 147, &Pimpl::ReceiveSoftKeyboardPackage},
    {148, 149, &Pimpl::ReceiveFriendsPackage},
    {150, 151, &Pimpl::ReceiveUsersPackage},
    {152, 152, &Pimpl::ReceiveFriendsPackage},
    {153, 153, &Pimpl::ReceiveUpdatePlayerAdultInfo},
    {154, 154, &Pimpl::DispatchPushMessage},
    {155, 155, &Pimpl::ReceiveZoneServerInfo},
    {156, 156, &Pimpl::ReceiveGroupInfo},
    {157, 157, &Pimpl::ReceiveJoystickConfig},
    {158, 158, &Pimpl::ReceivePushMessage},
};

}  // namespace

// Entry point for the platform's commands. It tests the input, then the sender, then searches the
// table, where the first row that spans cmd takes the message. The rows do not overlap, so their
// order has no effect on the result; a new row that overlapped one would make it matter. The
// handler runs inside this call.
void Pimpl::OnReceivePlatformPackage(uint32_t pipe_id,
                                     const VelkGameMessage* message) {
  // The message is dereferenced right below, so the null test has to come first. Pipe 0 is refused
  // here whatever platform_pipe_id_ holds.
  if (pipe_id == 0 || message == nullptr) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]OnReceivePlatformPackage, input param is invalid");
    return;
  }
  uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_LOGF_TRACE("[VelkGameMediator]OnReceivePlatformPackage, cmd = [%u]",
                  cmd);
  // The pipes of the dedicated servers this game launched are pumped too;
  // only the platform client may command the game.
  if (pipe_id != platform_pipe_id_) {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]OnReceivePlatformPackage, cmd[%u] from pipe[%u] "
        "is not the platform's, dropped",
        cmd, pipe_id);
    return;
  }
  for (const Route& route : kRoutes) {
    // Both ends of a row count: 104 falls in the row 102 to 105 and goes to ReceiveBrowserPackage.
    if (cmd < route.first || cmd > route.last) continue;
    // A row without a handler, as for 115, ends here without an error: the command is known, just
    // not handled by this class. Numbers with no row, such as 119 or 141, fall out of the loop to
    // the error below.
    if (route.handler != nullptr) (this->*route.handler)(pipe_id, *message);
    return;
  }
  VELK_LOGF_ERROR("[VelkGameMediator]OnReceivePlatformPackage, invalid cmd[%u]",
                  cmd);
}

// Deals with the message wrapper only and hands the start-up information to the overload that
// takes it alone. A missing part is logged but does not return early, because the room IM channel
// is asked for in both cases.
void Pimpl::ReceiveGameInitializeInfo(uint32_t pipe_id,
                                      const VelkGameMessage& message) {
  VELK_LOGF_TRACE("[VelkGameMediator]ReceiveGameInitializeInfo, pipe_id = [%u]",
                  pipe_id);
  if (!message.has_initialize_info()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveGameInitializeInfo, pkg has no "
        "initialize_info value");
  } else {
    ReceiveGameInitializeInfo(message.initialize_info());
  }
  // Whatever the outcome, the room IM channel is asked to open.
  VelkIMMsg::Instance().CreatIMChannel();
}

// Like the other thin receivers here, it leaves out the pipe id, which the dispatcher has already
// matched to the platform's. The pointer refers to the caller's message, which is only promised to
// live for this call.
void Pimpl::ReceiveZoneServerInfo(uint32_t /*pipe_id*/,
                                  const VelkGameMessage& message) {
  VelkZoneServerHelper::Instance().ReceivePackageFromPlatform(&message);
}

void Pimpl::ReceiveGroupInfo(uint32_t /*pipe_id*/,
                             const VelkGameMessage& message) {
  VelkGroupHelper::Instance().ReceivePackageFromPlatform(&message);
}

void Pimpl::ForwardDownloadReply(uint32_t /*pipe_id*/,
                                 const VelkGameMessage& message) {
  VelkDedicatedServerMgr::Instance().ForwardPackageSendFromPlatform(&message);
}

void Pimpl::ReceiveJoystickConfig(uint32_t /*pipe_id*/,
                                  const VelkGameMessage& message) {
  VelkGameKeySetMgr::Instance().ReceivePackageFromPlatform(&message);
}

// Spreads one configuration message over the components that need it: single addresses first, then
// the URL manager, which gets the whole configuration, then the authority query and, when IsGame()
// holds, the DLC helper. Nothing is set when the part is missing.
void Pimpl::ReceiveGameConfigInfo(uint32_t /*pipe_id*/,
                                  const VelkGameMessage& message) {
  if (!message.has_game_config_info()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveGameConfigInfo, no game_config_info value");
    return;
  }
  const auto& config = message.game_config_info();
  VELK_LOGF_TRACE("[VelkGameMediator]ReceiveGameConfigInfo, game_id = [%llu]",
                  static_cast<unsigned long long>(config.game_id()));
  // These three addresses are passed on without a presence test, so a field left out arrives as
  // protobuf's default value. The optional ones below are passed on only when the message has
  // them.
  VelkInGamePurchase::Instance().SetProductsUrl(
      config.in_game_purchase_products_url());
  Utils().SetQueryServerTimeUrl(config.query_server_time_url());
  VelkSDKFloatWindow::GetInstance().SetAchievementPageUrl(
      config.in_game_achievement_page_url());
  if (config.has_query_subscribe_state_url()) {
    QueryProtocolMgr::Instance().SetQuerySubscribeStateUrl(
        config.query_subscribe_state_url());
  }
  UserSpaceBaseHelper& user_space = UserSpaceBaseHelper::GetInstance();
  if (config.has_user_space_store_page_url()) {
    user_space.SetSpaceWorkPageUrl(config.user_space_store_page_url());
  }
  if (config.has_space_work_detail_page_url()) {
    user_space.SetSpaceWorkDetailPageUrl(config.space_work_detail_page_url());
  }
  VelkUrlMgr::Instance().ParseFromGameConfigPb(config);
  // The id asked about is the one in CommonInfo, not the one in the configuration, which is merely
  // logged above.
  AppstoreInfo::Instance().QueryGameAuthorityInfo(
      CommonInfo::Instance().GetLongValue(common_info_key::kGameId));
  if (IsGame()) InitDlcHelper();
}

void Pimpl::ReceiveSubscriptionNotify(uint32_t /*pipe_id*/,
                                      const VelkGameMessage& message) {
  UserSpaceBaseHelper::GetInstance().FireSubscriptionCallBack(
      message.sw_subscription_notify());
}

// Runs at the end of each accepted configuration when IsGame() holds, so a repeated configuration
// calls Init again. A failure is logged under the caller's name and the rest of the configuration
// stands.
void Pimpl::InitDlcHelper() {
  CommonInfo& info = CommonInfo::Instance();
  DlcHelperInitParam param;
  param.velk_id = info.GetLongValue(common_info_key::kVelkId);
  param.game_id = info.GetLongValue(common_info_key::kGameId);
  std::u16string path = info.GetWStringValue(common_info_key::kUserDataPath);
  // A path of kPathChars units or more is cut to kPathChars - 1, not refused, so the copy below
  // writes one unit less than that limit at most. The min keeps resize from lengthening a shorter
  // path.
  path.resize(std::min(path.size(), DlcHelperInitParam::kPathChars - 1));
  std::copy(path.begin(), path.end(), param.path);
  if (!VelkDlcHelper::GetInstance().Init(param)) {
    VELK_LOG_ERROR("[VelkGameMediator]ReceiveGameConfigInfo, DLC init failed");
  }
}

// Serves two ranges of the table, 120 to 122 and 129 to 130. The range is not passed on, so the
// helper has only the message itself to tell them apart.
void Pimpl::ReceiveDlcPackage(uint32_t /*pipe_id*/,
                              const VelkGameMessage& message) {
  VelkDlcHelper::GetInstance().ReceivePackageFromPlatform(&message);
}

void Pimpl::ReceiveCloudStorageEnable(uint32_t /*pipe_id*/,
                                      const VelkGameMessage& message) {
  StorageXkqHelper::Instance().ReceivePackageFromPlatform(&message);
}

namespace {

// The three purchase-window commands share their shape. An order of the
// in-game purchase module (purchase type 1) belongs to that module, which
// `to_module` hands it; any other becomes the game's event.
template <typename Event, typename Sub, typename ToModule>
void ReceivePurchase(const char* method, uint32_t pipe_id, bool has,
                     const Sub& sub, const char* field, ToModule to_module) {
  VELK_LOGF_TRACE("[VelkGameMediator]%s, pipe_id = [%u]", method, pipe_id);
  // The caller has already taken sub by reference, which works without the field because protobuf
  // then returns a default instance; only the flag tells the two cases apart.
  if (!has) {
    VELK_LOGF_ERROR("[VelkGameMediator]%s, no %s value", method, field);
    return;
  }
  VELK_LOGF_TRACE("[VelkGameMediator]%s, result = [%u], order_id = [%s]",
                  method, sub.result(), sub.order_id().c_str());
  CommonInfo& info = CommonInfo::Instance();
  const uint64_t own_game = info.GetLongValue(common_info_key::kGameId);
  // Without a purchase type the order goes to the game as an event, the same as with a type other
  // than 1.
  if (sub.has_purchase_type()) {
    VELK_LOGF_TRACE("[VelkGameMediator]%s, purchase_type = [%u]", method,
                    sub.purchase_type());
    // Type 1 ends in this branch either way: handed to the module when the game id matches,
    // dropped when it does not. It never becomes an event as well, so the game is not told of an
    // order the module handles.
    if (sub.purchase_type() == 1) {
      // Another game's order must not pay out or cancel one of ours.
      if (sub.game_id() != own_game) {
        VELK_LOGF_ERROR(
            "[VelkGameMediator]%s, game_id[%llu] is not this game's, dropped",
            method, static_cast<unsigned long long>(sub.game_id()));
        return;
      }
      to_module(sub);
      return;
    }
  }
  // The ids come from CommonInfo; only the result and the order id are taken from the message. The
  // raw pointer goes to FireEvent and is not touched again here.
  auto* event = new Event();
  event->game_id = own_game;
  event->velk_id = info.GetLongValue(common_info_key::kVelkId);
  event->result = static_cast<VelkResult>(sub.result());
  event->order_id.assign(sub.order_id().data(),
                         static_cast<uint32_t>(sub.order_id().size()));
  // The event id is a constant of the Event type, so the template argument alone decides which
  // callback the game sees.
  CallbackMgr::Instance().FireEvent(Event::kInternalVelkEventEventId, event);
}

}  // namespace

// Binds the shared steps to the window-shown command: the event type, the names for the log and
// the module call are its own, the rest is ReceivePurchase. The lambda captures nothing and runs
// only for an accepted order of type 1.
void Pimpl::ReceiveInGamePurchaseWindowCreate(uint32_t pipe_id,
                                              const VelkGameMessage& message) {
  ReceivePurchase<velk_event::VelkInGameStorePurchasePayWindowDisplayed>(
      "ReceiveInGamePurchaseWindowCreate", pipe_id,
      message.has_in_game_store_purchase_window_create(),
      message.in_game_store_purchase_window_create(),
      "in_game_store_purchase_window_create", [](const auto& sub) {
        VelkInGamePurchase::Instance().ReceiveInGamePurchaseWindowCreate(
            sub.result(), sub.order_id());
      });
}

// Also passes on is_delivery_to_assets, which only the module gets: ReceivePurchase fills no such
// field in the game's event.
void Pimpl::ReceiveInGamePurchaseResult(uint32_t pipe_id,
                                        const VelkGameMessage& message) {
  ReceivePurchase<velk_event::VelkInGameStorePurchaseResult>(
      "ReceiveInGamePurchaseResult", pipe_id,
      message.has_in_game_store_purchase_result(),
      message.in_game_store_purchase_result(), "in_game_store_purchase_result",
      [](const auto& sub) {
        VelkInGamePurchase::Instance().ReceiveInGamePurchaseResult(
            sub.result(), sub.order_id(), sub.is_delivery_to_assets());
      });
}

void Pimpl::ReceiveInGamePurchaseWindowClose(uint32_t pipe_id,
                                             const VelkGameMessage& message) {
  ReceivePurchase<velk_event::VelkInGameStorePurchasePayWindowClosed>(
      "ReceiveInGamePurchaseWindowClose", pipe_id,
      message.has_in_game_store_purchase_window_close(),
      message.in_game_store_purchase_window_close(),
      "in_game_store_purchase_window_close", [](const auto& sub) {
        VelkInGamePurchase::Instance().ReceiveInGamePurchaseWindowClose(
            sub.result(), sub.order_id());
      });
}

namespace {

// Room notices and channel states name their game; one for another game
// (a confused or hostile peer) must not reach this game's rooms.
bool IsForThisGame(const char* method, uint64_t game_id) {
  // The own id is read afresh at each call, so the test follows a change in CommonInfo. The method
  // name is only a label for the error line; a caller must return on false, as nothing else stops
  // the message.
  uint64_t own = CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  if (game_id == own) return true;
  VELK_LOGF_ERROR(
      "[VelkGameMediator]%s, game_id[%llu] is not this game's[%llu], dropped",
      method, static_cast<unsigned long long>(game_id),
      static_cast<unsigned long long>(own));
  return false;
}

}  // namespace

void Pimpl::ReceiveIMChannelStateChanged(uint32_t /*pipe_id*/,
                                         const VelkGameMessage& message) {
  if (!message.has_update_im_channel_state()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveIMChannelStateChanged, no "
        "update_im_channel_state value");
    return;
  }
  const auto& state = message.update_im_channel_state();
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ReceiveIMChannelStateChanged, game_id = [%llu], "
      "state = [%u]",
      static_cast<unsigned long long>(state.game_id()),
      static_cast<uint32_t>(state.state()));
  // The trace above comes before this test, so a message for another game shows up twice in the
  // log, as received and as dropped.
  if (!IsForThisGame("ReceiveIMChannelStateChanged", state.game_id())) return;
  VelkIMMsg::Instance().UpdateIMChannelState(
      {state.game_id(), static_cast<uint32_t>(state.state())});
}

void Pimpl::ReceivePopupWindowResponse(uint32_t /*pipe_id*/,
                                       const VelkGameMessage& message) {
  PopupWindowMgr::Instance().ReceivePopupWindowEventFromPlatform(&message);
}

void Pimpl::ReceiveBrowserPackage(uint32_t /*pipe_id*/,
                                  const VelkGameMessage& message) {
  VelkBrowserHelper::GetInstance().ReceiveBrowserEventFromPlatform(&message);
}

void Pimpl::ReceiveIMMsg(uint32_t /*pipe_id*/, const VelkGameMessage& message) {
  if (!message.has_im_channel_msg()) {
    VELK_LOG_ERROR("[VelkGameMediator]ReceiveIMMsg, no im_channel_msg value");
    return;
  }
  // The bytes are a serialised room message: its length only, never the
  // bytes themselves, which may hold anything.
  const auto& im = message.im_channel_msg();
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ReceiveIMMsg, game_id = [%llu], msg length = [%zu]",
      static_cast<unsigned long long>(im.game_id()), im.msg().size());
  if (!IsForThisGame("ReceiveIMMsg", im.game_id())) return;
  VelkIMMsg::Instance().RecvIMMsg(im.msg());
}

// Stores the platform's new state, tells the game of some changes and then brings the other
// holders of the state in line. State 1 is stored without an event; 2 and 3 are stored and fired
// as kVelkEventSystemStateChanged; another value is not stored, yet the shared steps at the end
// still run.
void Pimpl::ReceiveUpdatePlatformState(uint32_t /*pipe_id*/,
                                       const VelkGameMessage& message) {
  if (!message.has_update_platform_state()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveUpdatePlatformState, no "
        "update_platform_state value");
    return;
  }
  const auto& update = message.update_platform_state();
  uint32_t state = static_cast<uint32_t>(update.state());
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ReceiveUpdatePlatformState, game_id = [%llu], state "
      "= [%u]",
      static_cast<unsigned long long>(update.game_id()), state);
  // The state change, the event and the player's update happen as one.
  std::lock_guard<std::recursive_mutex> lock(platform_state_lock_);
  // The lock is held until the method returns, through the event and the calls at the end. It is
  // recursive, so code called from here may take it again on the same thread, while another thread
  // waits.
  if (state == 1) {
    platform_state_ = 1;
  } else if (state == 2 || state == 3) {
    auto* event = new velk_event::VelkSystemStateChanged();
    CommonInfo& info = CommonInfo::Instance();
    event->game_id = info.GetLongValue(common_info_key::kGameId);
    event->velk_id = info.GetLongValue(common_info_key::kVelkId);
    event->result = kSuccess;
    event->state = state;
    // Set before the event is fired, so a reader of platform_state_ during FireEvent finds the new
    // state and not the one being left.
    platform_state_ = state;
    CallbackMgr::Instance().FireEvent(kVelkEventSystemStateChanged, event);
  } else {
    // platform_state_ keeps its last accepted value: after a 2, an unknown 7 leaves the 2 in place
    // and the calls below repeat it.
    VELK_LOGF_ERROR(
        "[VelkGameMediator]ReceiveUpdatePlatformState, invalid state[%u]",
        state);
  }
  // Every service asks the global state before it posts work (answering 8
  // offline), so it follows the platform both ways: offline after an online
  // start, and online again after an offline one. Backend calls stop at
  // once while the platform is offline.
  VelkSDKGlobal::Instance().SetPlatformSystemState(
      static_cast<int32_t>(platform_state_));
  // Worked out from the stored state each time, so this one line both sets and clears offline
  // mode.
  service::SetServiceOfflineMode(platform_state_ == kPlatformStateOffline);
  VelkPlayer::Instance().UpdatePlatformState(platform_state_);
}

// Replaces the stored client sign ticket. A message that leaves the ticket out is no error and the
// old one stays; an empty ticket is logged as invalid and the old one stays as well. The log lines
// written here do not include the ticket itself.
void Pimpl::ReceiveUpdateSignTicket(uint32_t /*pipe_id*/,
                                    const VelkGameMessage& message) {
  if (!message.has_update_sign_ticket()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveUpdateSignTicket, no update_sign_ticket "
        "value");
    return;
  }
  const auto& update = message.update_sign_ticket();
  VELK_LOGF_TRACE("[VelkGameMediator]ReceiveUpdateSignTicket, game_id = [%llu]",
                  static_cast<unsigned long long>(update.game_id()));
  if (!update.has_client_sign_ticket()) return;
  if (update.client_sign_ticket().empty()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveUpdateSignTicket, client_sign_ticket value "
        "is invalid");
    return;
  }
  CommonInfo::Instance().SetStringValue(common_info_key::kClientSignTicket,
                                        update.client_sign_ticket());
}

void Pimpl::ReceiveUpdatePlayerAdultInfo(uint32_t /*pipe_id*/,
                                         const VelkGameMessage& message) {
  if (!message.has_update_player_adult_info()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceiveUpdatePlayerAdultInfo, no "
        "update_player_adult_info value");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkGameMediator]ReceiveUpdatePlayerAdultInfo, game_id = [%llu]",
      static_cast<unsigned long long>(
          message.update_player_adult_info().game_id()));
  // The flag arrives as a number: 0 means not adult, and every other value counts as adult.
  OnlineTime().UpdatePlayerAdultInfo(
      message.update_player_adult_info().is_adult() != 0);
}

// Command 154 goes whole to the push manager, whereas command 158 is sorted by type in
// ReceivePushMessage.
void Pimpl::DispatchPushMessage(uint32_t /*pipe_id*/,
                                const VelkGameMessage& message) {
  VelkPushMsgMgr::Instance().DispatchPushMsg(&message);
}

void Pimpl::ReceivePushMessage(uint32_t /*pipe_id*/,
                               const VelkGameMessage& message) {
  if (!message.has_push_message()) {
    VELK_LOG_ERROR(
        "[VelkGameMediator]ReceivePushMessage, no push_message value");
    return;
  }
  uint32_t type = message.push_message().type();
  VELK_LOGF_TRACE("[VelkGameMediator]ReceivePushMessage, type = [%u]", type);
  // Type 1005 enters the friends module by the same call as ReceiveFriendsPackage, with the whole
  // message, so the module has to tell it from the friends commands by itself. Type 8 goes to the
  // assets helper; other types are logged and dropped.
  if (type == 1005) {
    VelkFriendsImpl::Instance().ReceivePackageFromPlatform(message);
    return;
  }
  if (type == 8) {
    VelkAssetsHelper::Instance().ReceivePackageFromPlatform(&message);
  } else {
    VELK_LOGF_ERROR(
        "[VelkGameMediator]ReceivePushMessage, invalid msg type[%u]", type);
  }
}

// Serves 131, 135, 148 to 149 and 152, passed on without a hint of the row that matched, so
// VelkFriendsImpl has only the message to sort them by.
void Pimpl::ReceiveFriendsPackage(uint32_t /*pipe_id*/,
                                  const VelkGameMessage& message) {
  VelkFriendsImpl::Instance().ReceivePackageFromPlatform(message);
}

void Pimpl::ReceiveScreenshotPackage(uint32_t /*pipe_id*/,
                                     const VelkGameMessage& message) {
  VelkScreenshotHelper::Instance().ReceivePackageFromPlatform(&message);
}

void Pimpl::ReceiveUsersPackage(uint32_t /*pipe_id*/,
                                const VelkGameMessage& message) {
  VelkUsersImpl::Instance().ReceivePackageFromPlatform(message);
}

void Pimpl::ReceiveDirtyCheckDatabase(uint32_t /*pipe_id*/,
                                      const VelkGameMessage& message) {
  VelkUtils::Instance().ReceiveDirtyCheckDatabaseFromPlatform(message);
}

}  // namespace velk
