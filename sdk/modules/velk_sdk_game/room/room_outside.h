// What the rooms need of the rest of the library: the shared service outside
// (tick, task pool, backend call, events, QoS, offline state), a serial queue,
// the IM channel, and the seams of the friends,
// player-names and voice components. The library installs its own; tests
// install doubles.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_OUTSIDE_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_OUTSIDE_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "sdk/common/qos/qos_record.h"
#include "sdk/common/velk_array.h"
#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"
#include "sdk/common/velk_string.h"
#include "sdk/modules/velk_share/service/service_outside.h"
#include "sdk/public/velk_friends_types.h"
#include "sdk/public/velk_users_types.h"

namespace velk {

// Copies share nothing but what the functions capture. Each function may be
// called from any thread.
struct RoomOutside : service::ServiceOutside {
  using Task = service::ServicePost::Task;
  using Owner = service::ServicePost::Owner;

  // Appends the task to serial queue `queue_id` (0: a new queue) and
  // answers the queue's id for the next task of the same queue.
  std::function<uint32_t(Task, Owner, uint32_t)> post_queued;
  // Asks the platform client for the room IM channel; true when the request
  // was sent.
  std::function<bool()> create_im_channel;

  // The room id in (add) or out of the player's own friend metadata.
  std::function<void(uint64_t, bool)> set_room_in_metadata;
  // The cached friend list; 0 when it was copied.
  std::function<VelkResult(VelkArray<VelkFriendInfo>*)> get_friends_list;
  // A synchronous profile query for at most 50 ids; 0 when answered, after
  // one record per answered id was appended.
  std::function<VelkResult(const VelkArray<VelkID>&,
                           VelkArray<PlayerPersonalInfo>*)>
      get_players_info;
  // Shows the voice overlay and opens (and joins) a voice channel named
  // after the room; answers what closes and frees that channel, or an empty
  // function when no channel could be had.
  std::function<std::function<void()>(const VelkString&)> open_voice_channel;

  static RoomOutside Library();
};

// The outside every room object and the room helper use from now on; the
// library's own until a test installs another. Any thread.
RoomOutside CurrentRoomOutside();
void SetRoomOutside(RoomOutside outside);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_OUTSIDE_H_
