#include "sdk/modules/velk_sdk_game/room/velk_room_chat_data_mgr.h"

#include "sdk/modules/velk_sdk_game/factory/neutral_answer.h"

namespace velk {

VelkRoomChatDataMgr& VelkRoomChatDataMgr::Instance() {
  static VelkRoomChatDataMgr mgr;
  return mgr;
}

VelkRoomChatDataMgr::VelkRoomChatDataMgr() = default;
VelkRoomChatDataMgr::~VelkRoomChatDataMgr() = default;

bool VelkRoomChatDataMgr::Init() { return NeutralAnswer<bool>(); }

VelkResult VelkRoomChatDataMgr::SendDataToMember(const VelkID& /*remote_peer*/,
                                                 const void* /*data_buf*/,
                                                 uint32_t /*data_len*/,
                                                 uint32_t /*message_type*/) {
  return NeutralAnswer<VelkResult>();
}

void VelkRoomChatDataMgr::Uninit() {}

}  // namespace velk
