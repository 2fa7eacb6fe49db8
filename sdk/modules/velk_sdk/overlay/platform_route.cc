/*
 * Picks the way a game message takes to the platform client and reports how the hand-over went.
 * SendToPlatform reads the SDK type on each call and either uses the cross channel itself or
 * passes the message on to SendToPlatformPipe. Both ask for availability before they send, and
 * both reach the managers only through the functions in the route, which LibraryRoute binds to the
 * library's singletons.
 */
#include "sdk/modules/velk_sdk/overlay/platform_route.h"

#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_sdk/cross/velk_cross_mgr.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"

namespace velk {
namespace {

constexpr int32_t kSdkTypePlatform = 2;
constexpr uint32_t kGamePipeIdBase = 1500000000u;

}  // namespace

uint32_t GamePipeIdOf(uint64_t game_id) {
  // The cast drops the high half before the addition: (7 << 32) | 2100 becomes 2100 and gives
  // 1500002100.
  return static_cast<uint32_t>(game_id) + kGamePipeIdBase;
}

PlatformRoute PlatformRoute::LibraryRoute() {
  using velk_game_protocol::VelkGameMessage;
  PlatformRoute route;
  route.sdk_type = [] { return VelkSDKGlobal::Instance().GetVelkSDKType(); };
  route.pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  route.send_pipe = [](uint32_t pipe_id, const VelkGameMessage& message) {
    return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
  };
  route.cross_available = [](uint32_t channel_id) {
    return VelkCrossMgr::Instance().IsChannelAvailable(channel_id);
  };
  route.send_cross = [](uint32_t channel_id, const VelkGameMessage& message) {
    return VelkCrossMgr::Instance().ForwardPackageSendFromGame(channel_id,
                                                               &message);
  };
  return route;
}

PlatformSend SendToPlatformPipe(
    const PlatformRoute& route, uint64_t game_id,
    const velk_game_protocol::VelkGameMessage& message) {
  PlatformSend send;
  send.channel = GamePipeIdOf(game_id);
  // The default outcome is kUnavailable, so returning here reports it, with the channel already
  // filled in for the caller's log.
  if (!route.pipe_available(send.channel)) return send;
  send.outcome = route.send_pipe(send.channel, message)
                     ? PlatformSend::kSent
                     : PlatformSend::kSendFailed;
  return send;
}

PlatformSend SendToPlatform(
    const PlatformRoute& route, uint64_t game_id,
    const velk_game_protocol::VelkGameMessage& message) {
  // Any type but 2 takes the pipe, including 0.
  if (route.sdk_type() != kSdkTypePlatform) {
    return SendToPlatformPipe(route, game_id, message);
  }
  PlatformSend send;
  // Set before the availability check, so a failed send also tells which way was tried.
  send.on_cross = true;
  send.channel = VelkCrossMgr::ChannelIdOfGame(game_id);
  if (!route.cross_available(send.channel)) return send;
  send.outcome = route.send_cross(send.channel, message)
                     ? PlatformSend::kSent
                     : PlatformSend::kSendFailed;
  return send;
}

}  // namespace velk
