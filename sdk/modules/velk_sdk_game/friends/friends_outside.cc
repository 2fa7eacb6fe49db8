// The library's outside of the friends component: see friends_outside.h.
#include "sdk/modules/velk_sdk_game/friends/friends_outside.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/environment.h"
#include "sdk/common/async_task_mgr.h"
#include "sdk/common/callback_mgr.h"
#include "sdk/common/player_mail.h"
#include "sdk/common/velk_cache_data_mgr.h"
#include "sdk/common/velk_sdk_global.h"
#include "sdk/modules/velk_sdk/friends_common/velk_friends_common_impl.h"
#include "sdk/modules/velk_sdk/pipe/named_pipe_mgr.h"
#include "sdk/modules/velk_sdk/store/query_protocol_mgr.h"

namespace velk {
namespace {

// Connects the friends component to the rest of the library. FriendsOutside::Library() starts from
// the general service functions and fills in the rest with small lambdas that look up their
// manager on each call, while the mail domain and the page cap are read once, when the object is
// built. The two free functions beside it work out the platform's pipe id and build the message
// about a game's source state.
constexpr uint32_t kPlatformPipeIdBase = 1500000000u;
// 50 friends a page: 50,000 friends, far above any real list.
constexpr uint32_t kDefaultMaxFriendPages = 1000;

// Takes the cap from the environment if it is a whole number from 1 to 1000000, and falls back to
// the default for anything else.
uint32_t MaxFriendPages() {
  const std::string text =
      platform::EnvironmentOr("VELK_FRIENDS_MAX_LIST_PAGES", "");
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // For "20x" the parse stops at the x, so the default applies. "-1" and numbers too large for the
  // type come out as huge values and fail the upper bound.
  if (text.empty() || *end != '\0' || value == 0 || value > 1000000) {
    return kDefaultMaxFriendPages;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

// Keeps only the low 32 bits of the game id, and the sum wraps in 32 bits, so game ids that differ
// only above those bits share a pipe id. Game 2100 gives 1500002100.
uint32_t FriendsPlatformPipeId(uint64_t game_id) {
  return static_cast<uint32_t>(game_id) + kPlatformPipeIdBase;
}

// The state follows from the line alone: an empty line means out of source, any other means in
// source. The line is set in both cases.
velk_game_protocol::VelkGameMessage SourceStateMessage(
    uint64_t game_id, const std::string& command_line) {
  velk_game_protocol::VelkGameMessage message;
  message.set_cmd(velk_game_protocol::VELK_GX_UPDATE_GAME_SOURCE_STATE);
  auto* state = message.mutable_update_game_source_state();
  state->set_game_id(game_id);
  state->set_source_state(command_line.empty()
                              ? velk_common_protocol::SOURCE_STATE_OUT_SOURCE
                              : velk_common_protocol::SOURCE_STATE_IN_SOURCE);
  state->set_source_param(command_line);
  return message;
}

FriendsOutside FriendsOutside::Library() {
  FriendsOutside outside;
  // Assigning through a reference to the base copies just the inherited part and leaves the
  // members of FriendsOutside to be filled in below.
  static_cast<service::ServiceOutside&>(outside) =
      service::ServiceOutside::Library();
  // One queue for the component's life: its id comes back with the first
  // post and goes with every later one.
  struct SerialQueue {
    std::mutex lock;
    uint32_t id = 0;
  };
  // std::function needs a copyable callable and a mutex cannot be copied, so the queue sits behind
  // a shared pointer. Copies of this object therefore post to the same queue and keep one order.
  outside.post_serial =
      [queue = std::make_shared<SerialQueue>()](std::function<void()> task) {
        // Held across the post: two first posts at the same time would otherwise both pass id 0
        // and could end up in separate queues, losing their order.
        std::lock_guard<std::mutex> hold(queue->lock);
        queue->id = AsyncPostQueuedTask(std::move(task), nullptr, queue->id);
      };
  outside.now_seconds = [] {
    return static_cast<uint32_t>(std::time(nullptr));
  };
  outside.is_offline = [] { return VelkSDKGlobal::Instance().IsOfflineMode(); };
  outside.fire = [](int32_t event_id, EventBase* event) {
    CallbackMgr::Instance().FireEvent(event_id, event);
  };
  outside.send_package =
      [](uint32_t pipe_id, const velk_game_protocol::VelkGameMessage& message) {
        // Passes the address of the caller's message, which has to stay alive until the call
        // returns.
        return NamedPipeMgr::Instance().SendPackage(pipe_id, &message);
      };
  outside.is_pipe_available = [](uint32_t pipe_id) {
    return NamedPipeMgr::Instance().IsPipeAvailable(pipe_id);
  };
  // This lookup takes the game id first, while the reverse one below takes it second. All are
  // plain 64-bit integers, so a swap would compile without complaint.
  outside.query_xkq_id = [](uint64_t game_id, uint64_t velk_id,
                            uint64_t* xkq_id) {
    return QueryProtocolMgr::Instance().SyncQueryXKQID(game_id, velk_id,
                                                       xkq_id);
  };
  outside.query_velk_id = [](uint64_t xkq_id, uint64_t game_id,
                             uint64_t* velk_id) {
    return QueryProtocolMgr::Instance().SyncQueryVelkID(xkq_id, game_id,
                                                        velk_id);
  };
  outside.get_friend_metadata =
      [](uint64_t game_id, uint64_t velk_id, uint64_t friend_velk_id,
         const VelkArray<VelkString>& keys, const VelkString& user_data) {
        // The ids go in the order game, user, friend, and having one type they are told apart by
        // position alone.
        return VelkFriendsCommonImpl::Instance().AsyncGetFriendMetadata(
            game_id, velk_id, friend_velk_id, keys, user_data);
      };
  outside.clear_all_my_metadata = [](uint64_t game_id, uint64_t velk_id,
                                     const VelkString& user_data) {
    return VelkFriendsCommonImpl::Instance().AsyncClearAllMyMetadata(
        game_id, velk_id, user_data);
  };
  outside.get_invite_command_line = [](uint64_t game_id, uint64_t velk_id,
                                       uint64_t friend_velk_id,
                                       const VelkString& user_data) {
    return VelkFriendsCommonImpl::Instance().AsyncGetInviteCommandLine(
        game_id, velk_id, friend_velk_id, user_data);
  };
  outside.write_personal_info =
      [](const velk_cache_data::VelkPersonalInfoList& list) {
        VelkCacheDataMgr::Instance().WritePersonalInfoCacheData(list);
      };
  outside.mail_domain = PlayerMailDomainSetting();
  // Read here once, so a later change of the environment does not reach an object already built.
  outside.max_friend_pages = MaxFriendPages();
  return outside;
}

}  // namespace velk
