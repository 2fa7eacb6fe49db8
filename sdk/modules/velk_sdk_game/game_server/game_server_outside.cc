// The library's outside of the game-server internals: see
// game_server_outside.h.
#include "sdk/modules/velk_sdk_game/game_server/game_server_outside.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "sdk/common/async_task_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk/utils/velk_utils.h"
#include "sdk/modules/velk_sdk_game/friends/velk_friends_impl.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_gameserver_heartbeat.h"
#include "sdk/modules/velk_sdk_game/game_server/velk_session_keeper.h"
#include "sdk/modules/velk_sdk_game/network/velk_network.h"
#include "sdk/modules/velk_sdk_game/voice/team_voice.h"

namespace velk {

// Fills a new record with functions that capture nothing and look up their component at the time
// of the call. Building the record therefore does not itself reach the network, voice or heartbeat
// components, and a caller may replace single functions afterwards, as the test rigs do.
GameServerOutside GameServerOutside::Library() {
  GameServerOutside outside;
  // Assigns only the inherited part, such as the backend call and the task pool; the members this
  // struct adds stay empty until they are set below.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  outside.wall_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.game_id = [] {
    return CommonInfo::Instance().GetLongValue(common_info_key::kGameId);
  };
  outside.sleep_ms = [](uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  };
  outside.pool_stopping = [] {
    // A null flag counts as not stopping, so a waiting worker carries on.
    const std::atomic<bool>* stop = Async_task_mgr::Instance().StopFlag();
    return stop != nullptr && stop->load();
  };
  outside.long_value = [](uint32_t key) {
    return CommonInfo::Instance().GetLongValue(key);
  };
  outside.int_value = [](uint32_t key) {
    // The seam promises a signed value, so whatever the store returns is converted here and its
    // readers need no cast.
    return static_cast<int32_t>(CommonInfo::Instance().GetIntValue(key));
  };
  outside.launch_app_type = [] {
    return VelkUtils::Instance().GetLaunchAppType();
  };
  outside.set_server_in_metadata = [](uint64_t server_id, bool add) {
    VelkFriendsImpl::Instance().AsyncSetGameServerIdInMetadata(server_id, add);
  };
  outside.set_master_id = [](uint64_t id) {
    VelkNetwork::Instance().SetMasterVelkID(VelkID(id));
  };
  outside.activate_id = [](uint64_t id) {
    return VelkNetwork::Instance().ActivateVelkID(VelkID(id));
  };
  outside.inactivate_id = [](uint64_t id) {
    return VelkNetwork::Instance().InactivateVelkID(VelkID(id));
  };
  outside.is_id_active = [](uint64_t id) {
    return VelkNetwork::Instance().IsVelkIDActivate(VelkID(id));
  };
  outside.open_voice_channel =
      [](const VelkString& name) -> std::optional<GameServerVoiceChannel> {
    std::optional<TeamVoiceChannel> team = OpenTeamVoice(name);
    // An empty result tells the caller that no channel could be had; it must check for this before
    // using any of the channel's functions.
    if (!team) return std::nullopt;
    GameServerVoiceChannel channel;
    // The functions are copied, so the returned channel does not refer to the local `team`.
    channel.close = team->close;
    channel.add_users = team->add_users;
    channel.remove_users = team->remove_users;
    return channel;
  };
  outside.friend_ids = [](std::vector<uint64_t>* friend_ids) {
    // Fetched into a local array first, so a failed request leaves the caller's vector untouched.
    VelkArray<VelkFriendInfo> friends;
    VelkResult result = VelkFriendsImpl::Instance().GetFriendsList(&friends);
    if (result != kSuccess) return result;
    for (uint32_t i = 0; i < friends.size(); ++i) {
      // Appends after whatever the vector already holds; it is not cleared first.
      friend_ids->push_back(friends.Item(i).friend_velk_id.id);
    }
    return result;
  };
  outside.make_session_keeper = [] {
    // Each call makes a separate keeper that the caller owns. Making and destroying one needs the
    // full class, which the seam's header only declares.
    return std::make_unique<VelkSessionKeeper>();
  };
  // The four heartbeat functions act on one shared instance, so server objects in the process are
  // told apart there only by their server id.
  outside.heartbeat_init = [](uint32_t interval_seconds) {
    VelkGamesrvHeartBeat::Instance().Init(interval_seconds);
  };
  outside.heartbeat_add = [](uint64_t server_id) {
    VelkGamesrvHeartBeat::Instance().AddGameServer(server_id);
  };
  outside.heartbeat_set_ticket = [](uint64_t server_id,
                                    const share::GameTicketSlotRecord& ticket) {
    VelkGamesrvHeartBeat::Instance().UpdateGameServer(server_id, ticket);
  };
  outside.heartbeat_remove = [](uint64_t server_id) {
    VelkGamesrvHeartBeat::Instance().RemoveGameServer(server_id);
  };
  return outside;
}

}  // namespace velk
