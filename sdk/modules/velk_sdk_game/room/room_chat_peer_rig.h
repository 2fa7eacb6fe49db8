// For the benchmarks and fuzz targets of room packets: the room chat-data
// manager started as one player, with a room object whose members are that
// player and one other, so packets from the other are heard, and a handler of
// 11006 the caller gives.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CHAT_PEER_RIG_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CHAT_PEER_RIG_H_

#include <cstdint>

#include "sdk/common/callback_mgr.h"
#include "sdk/common/common_info.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"

namespace velk {

class RoomChatPeerRig {
 public:
  RoomChatPeerRig(uint64_t self, uint64_t member, IVelkEvent* on_data)
      : on_data_(on_data) {
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, self);
    CommonInfo::Instance().SetLongValue(common_info_key::kGameId, 2100);
    VelkRoomChatDataMgr::Instance().Init();
    room_ = new Room();
    VelkArray<VelkID> members;
    members.push_back(VelkID(self));
    members.push_back(VelkID(member));
    room_->SetRoomMembers(members);
    CallbackMgr::Instance().AddCallback(kVelkEventRoomNotifyRoomDataReceived,
                                        on_data_);
  }
  ~RoomChatPeerRig() {
    CallbackMgr::Instance().RemoveCallback(kVelkEventRoomNotifyRoomDataReceived,
                                           on_data_);
    room_->Release();
    VelkRoomChatDataMgr::Instance().Uninit();
  }
  RoomChatPeerRig(const RoomChatPeerRig&) = delete;
  RoomChatPeerRig& operator=(const RoomChatPeerRig&) = delete;

 private:
  IVelkEvent* on_data_;
  Room* room_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_CHAT_PEER_RIG_H_
