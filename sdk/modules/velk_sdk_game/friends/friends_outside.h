// Everything the friends component reaches outside itself, so tests can hold
// the clocks, the task pool, the pipe and the events; the library's own is
// FriendsOutside::Library(). The shared service outside gives the tick, the
// task pool and the typed call.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "sdk/common/velk_array.h"
#include "sdk/common/velk_event.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_protocol/velk_cache_data_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_message.pb.h"
#include "sdk/modules/velk_share/service/service_outside.h"

namespace velk {

// The base's `post` holds no owner: the component outlives the pool. Friends
// keeps no QoS record; its events and offline test go through `fire` and
// `is_offline`, the names its rigs set, so the base's `fire_event`, `offline`
// and `report_qos` are not read.
struct FriendsOutside : service::ServiceOutside {
  // Runs `task` on the component's one serial queue, after every task posted
  // there before it.
  std::function<void(std::function<void()> task)> post_serial;
  // The calendar time in seconds since 1970, as 32 bits.
  std::function<uint32_t()> now_seconds;
  // The platform's system state is 2.
  std::function<bool()> is_offline;
  // Takes ownership of the event.
  std::function<void(int32_t event_id, EventBase* event)> fire;
  std::function<bool(uint32_t pipe_id,
                     const velk_game_protocol::VelkGameMessage& message)>
      send_package;
  std::function<bool(uint32_t pipe_id)> is_pipe_available;
  // The query-protocol manager's account id mapping.
  std::function<VelkResult(uint64_t game_id, uint64_t velk_id,
                           uint64_t* xkq_id)>
      query_xkq_id;
  std::function<VelkResult(uint64_t xkq_id, uint64_t game_id,
                           uint64_t* velk_id)>
      query_velk_id;
  // The cache-data manager's store of the personal-information list.
  std::function<void(const velk_cache_data::VelkPersonalInfoList& list)>
      write_personal_info;
  // The shared friends object's metadata reads and clear; each answers what
  // the game receives.
  std::function<VelkResult(
      uint64_t game_id, uint64_t velk_id, uint64_t friend_velk_id,
      const VelkArray<VelkString>& keys, const VelkString& user_data)>
      get_friend_metadata;
  std::function<VelkResult(uint64_t game_id, uint64_t velk_id,
                           const VelkString& user_data)>
      clear_all_my_metadata;
  std::function<VelkResult(uint64_t game_id, uint64_t velk_id,
                           uint64_t friend_velk_id,
                           const VelkString& user_data)>
      get_invite_command_line;
  // The domain of the players' mail addresses on the platform
  // (VELK_FRIENDS_MAIL_DOMAIN).
  std::string mail_domain;
  // The most friend-list pages one update asks for
  // (VELK_FRIENDS_MAX_LIST_PAGES): a backend that never ends its list fails
  // the update instead of holding it.
  uint32_t max_friend_pages = 0;

  // The shared service outside's, the clock, the platform state, the
  // callback manager, the named-pipe manager, the query-protocol manager,
  // the shared friends object, the cache-data manager and the settings.
  static FriendsOutside Library();
};

// The platform's pipe of a game: the low 32 bits of its id plus
// 1,500,000,000, wrapping at 2^32.
uint32_t FriendsPlatformPipeId(uint64_t game_id);

// Command 1007: the line a friend's game joins this one with; an empty line
// takes the game out of its joinable state.
velk_game_protocol::VelkGameMessage SourceStateMessage(
    uint64_t game_id, const std::string& command_line);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_FRIENDS_FRIENDS_OUTSIDE_H_
