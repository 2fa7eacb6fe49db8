// Data that room members send each other peer to peer: the room handle hands
// each packet here, and packets that arrive become event 11006. A thin
// forwarder to the implementation that the room-data feature brings; without
// one every operation answers its neutral value.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"

namespace velk {

// Init and Uninit on the game thread (VelkInitialize, VelkFinalize);
// SendDataToMember on the thread of the room handle's caller.
class VelkRoomChatDataMgr {
 public:
  class Pimpl;

  // Made on first use, from any thread.
  static VelkRoomChatDataMgr& Instance();

  VelkRoomChatDataMgr(const VelkRoomChatDataMgr&) = delete;
  VelkRoomChatDataMgr& operator=(const VelkRoomChatDataMgr&) = delete;

  bool Init();
  VelkResult SendDataToMember(const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type);
  // Leaves the peer-to-peer layer's callbacks.
  void Uninit();

 private:
  VelkRoomChatDataMgr();
  ~VelkRoomChatDataMgr();

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_
