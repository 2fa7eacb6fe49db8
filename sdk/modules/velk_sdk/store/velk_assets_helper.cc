/*
 * Opens assets objects for the game and turns a platform package into an assets-changed event. The
 * outer class forwards each call to its implementation, which reads the current player and game
 * from outside_ whenever it needs them. A package passes three gates in order: the command, the
 * push type, then the parsed notice's game and player. Failing one logs an error and drops the
 * package, and an event is fired only after the last.
 */
#include "sdk/modules/velk_sdk/store/velk_assets_helper.h"

#include <utility>

#include "sdk/common/neutral_answer.h"
#include "sdk/common/notice_ids.h"
#include "sdk/common/velk_log.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/store/velk_assets_helper_pimpl.h"
#include "sdk/modules/velk_sdk/store/velk_sdk_assets_pimpl.h"
#include "velk/share/proto/cs/assets_message.pb.h"

namespace velk {

namespace {

// Notices: the platform's word that the player's assets changed.
const NoticeIds kNotices{kVelkEventAssetsAssetsChanged};

// Both must match. A package with command 158 and push type 7 gets as far as ReceivePushMessage
// and is dropped there.
constexpr uint32_t kPushMessageCommand = 158;
constexpr uint32_t kAssetsPushType = 8;

}  // namespace

VelkAssetsHelper& VelkAssetsHelper::Instance() {
  // Never destroyed: a pool task or SDK thread may reach it while the
  // process exits.
  static VelkAssetsHelper* const helper = new VelkAssetsHelper;
  return *helper;
}

VelkAssetsHelper::VelkAssetsHelper()
    : pimpl_(std::make_shared<Pimpl>(AssetsOutside::Library())) {}
VelkAssetsHelper::~VelkAssetsHelper() = default;

IVelkAssets* VelkAssetsHelper::OpenAssets() {
  // Without an implementation the answer is a null pointer, so a caller has to check it before
  // use.
  return ForwardOr(pimpl_, &Pimpl::OpenAssets);
}

IVelkAssets* VelkAssetsHelper::OpenGameServerAssets() {
  return ForwardOr(pimpl_, &Pimpl::OpenGameServerAssets);
}

void VelkAssetsHelper::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  ForwardOr(pimpl_, &Pimpl::ReceivePackageFromPlatform, message);
}

VelkAssetsHelper::Pimpl::Pimpl(AssetsOutside outside)
    : outside_(std::move(outside)) {}

IVelkAssets* VelkAssetsHelper::Pimpl::OpenAssets() {
  VELK_LOG_TRACE("[VelkAssetsHelper]OpenAssets");
  // The player and game are read once, here, and handed to the new object. Each call makes a
  // separate object, which the caller gives up with Release().
  return new VelkSDKAssets(std::make_shared<VelkSDKAssets::Pimpl>(
      outside_.signed_in_user(), outside_.running_game(), outside_));
}

IVelkAssets* VelkAssetsHelper::Pimpl::OpenGameServerAssets() {
  VELK_LOG_TRACE("[VelkAssetsHelper]OpenGameServerAssets");
  // Player 0 marks the game server's own object. Calls that need a player, such as
  // AsyncRequestAllAssets, answer kErrorAssetsVelkIdInvalid on it.
  return new VelkSDKAssets(std::make_shared<VelkSDKAssets::Pimpl>(
      0, outside_.running_game(), outside_));
}

void VelkAssetsHelper::Pimpl::ReceivePackageFromPlatform(
    const velk_game_protocol::VelkGameMessage* message) {
  if (message == nullptr) {
    VELK_LOG_ERROR(
        "[VelkAssetsHelper]ReceivePackageFromPlatform, input param is "
        "invalid");
    return;
  }
  const uint32_t cmd = static_cast<uint32_t>(message->cmd());
  VELK_LOGF_TRACE("[VelkAssetsHelper]ReceivePackageFromPlatform, cmd = [%u]",
                  cmd);
  if (cmd != kPushMessageCommand) {
    VELK_LOGF_ERROR(
        "[VelkAssetsHelper]ReceivePackageFromPlatform, invalid cmd[%u]", cmd);
    return;
  }
  ReceivePushMessage(*message);
}

void VelkAssetsHelper::Pimpl::ReceivePushMessage(
    const velk_game_protocol::VelkGameMessage& message) {
  // Reading an unset push_message would give protobuf's default instance, and the package would
  // then be reported as having a wrong type instead of having no content.
  if (!message.has_push_message()) {
    VELK_LOG_ERROR(
        "[VelkAssetsHelper]ReceivePushMessage, no push_message value");
    return;
  }
  const uint32_t type = message.push_message().type();
  VELK_LOGF_TRACE("[VelkAssetsHelper]ReceivePushMessage, type = [%u]", type);
  if (type != kAssetsPushType) {
    VELK_LOGF_ERROR(
        "[VelkAssetsHelper]ReceivePushMessage, invalid msg "
        "type[%u]",
        type);
    return;
  }
  ReceiveAssetsChangeMessage(message.push_message().msg());
}

void VelkAssetsHelper::Pimpl::ReceiveAssetsChangeMessage(
    const std::string& msg) {
  AssetsUpdateNotify notice;
  if (!notice.ParseFromString(msg)) {
    VELK_LOG_ERROR(
        "[VelkAssetsHelper]ReceiveAssetsChangeMessage, parse message from "
        "array failed");
    return;
  }
  VELK_LOGF_TRACE(
      "[VelkAssetsHelper]ReceiveAssetsChangeMessage, message = "
      "[%s]",
      notice.ShortDebugString().c_str());
  // Each id is read once into a local, so the values compared with the notice are the same ones
  // the event reports.
  const uint64_t game = outside_.running_game();
  const uint64_t user = outside_.signed_in_user();
  // An empty notice names game 0 and player 0, which never run.
  if (game == 0 || user == 0 || notice.game_id() != game ||
      notice.velk_id() != user) {
    VELK_LOG_ERROR(
        "[VelkAssetsHelper]ReceiveAssetsChangeMessage, invalid message");
    return;
  }
  // The event belongs to fire_event once it is passed on and is not touched here afterwards. Its
  // user_data stays empty, since no call of the game's asked for it.
  auto* event = new velk_event::VelkAssetsChanged();
  event->velk_id = user;
  event->game_id = game;
  event->result = kSuccess;
  outside_.fire_event(event->get_event_id(), event);
}

}  // namespace velk
