// The factory's room helper: creates and opens room handles, lists the
// player's rooms, and asks the platform client for the room IM channel.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_HELPER_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_HELPER_H_

#include <cstdint>

#include "sdk/common/velk_event.h"
#include "sdk/public/velk_room.h"

namespace velk {

// Game thread: the factory getter, the game's calls and the IM channel's
// state event; so its fields need no lock. The creation and room-list tasks
// run on pool workers and touch none of them.
class RoomHelper : public IVelkRoomHelper, public IVelkEvent {
 public:
  // Made on first use, from any thread; runs Init on every call, so a
  // channel that could not be asked for is asked for again the next time the
  // game asks for the helper.
  static RoomHelper& Instance();

  RoomHelper(const RoomHelper&) = delete;
  RoomHelper& operator=(const RoomHelper&) = delete;

  // Asks for the room IM channel while it is neither being created nor
  // enabled.
  void Init();

  void set_current_zone_id(VelkID zone_id) override;
  VelkID get_current_zone_id() const override;
  IVelkRoom* CreateRoom(const RoomOptions& options, const VelkString& room_name,
                        VelkResult* result) override;
  IVelkRoom* AsyncCreateRoom(const RoomOptions& options,
                             const VelkString& room_name,
                             const VelkString& user_data) override;
  IVelkRoom* OpenRoom(VelkID zone_id, VelkID room_id,
                      VelkResult* result) override;
  VelkResult AsyncGetUserRoomList(const VelkString& user_data) override;

  // The IM channel's state (event 207001).
  void OnVelkEvent(int32_t event_id, EventBase* event) override;

 private:
  RoomHelper();
  ~RoomHelper();

  VelkID current_zone_id_;
  bool im_channel_creating_ = false;
  bool im_channel_enabled_ = false;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_MATCHMAKING_ROOM_HELPER_H_
