// Data that room members send each other peer to peer: the room handle hands
// each packet here, it goes out through the network module's peer-to-peer
// layer under the room flag, and packets that arrive for the local player
// become event 11006.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_

#include <cstdint>
#include <memory>

#include "sdk/common/velk_id.h"
#include "sdk/common/velk_result.h"

namespace velk {

// Every room packet travels, is accepted and is recognised under this flag.
inline constexpr uint8_t kVelkRoomChatMessageFlag = 101;
inline constexpr uint32_t kVelkRoomChatMaxDataLength = 1200;
// How many 11006 events may wait for the game by default
// (VELK_ROOM_DATA_MAX_PENDING).
inline constexpr uint32_t kVelkRoomChatDefaultMaxPending = 256;
// A member's session request can come before the member list of its room,
// which travels another path: a request from a peer in no room of the
// player is held this long, and accepted if a list names the peer in that
// time. At most this many are held at once, so that strangers cannot grow
// the memory; more are refused.
inline constexpr uint64_t kVelkRoomChatRequestHoldMs = 10000;
inline constexpr uint32_t kVelkRoomChatMaxHeldRequests = 32;

// Init and Uninit on the game thread (VelkInitialize, VelkFinalize);
// SendDataToMember on the thread of the room handle's caller. The packet
// callbacks run on the network layer's worker thread; held session requests
// are looked at again on a task-pool worker after a room's members change.
class VelkRoomChatDataMgr {
 public:
  class Pimpl;

  // Made on first use, from any thread.
  static VelkRoomChatDataMgr& Instance();

  VelkRoomChatDataMgr(const VelkRoomChatDataMgr&) = delete;
  VelkRoomChatDataMgr& operator=(const VelkRoomChatDataMgr&) = delete;

  // Reads the game and player ids and joins the peer-to-peer layer's
  // callbacks for the room flag.
  bool Init();
  VelkResult SendDataToMember(const VelkID& remote_peer, const void* data_buf,
                              uint32_t data_len, uint32_t message_type);
  // Leaves the peer-to-peer layer's callbacks and forgets the held session
  // requests.
  void Uninit();
  // The 11006 events fired and not yet delivered and deleted; any thread.
  uint32_t PendingEvents() const;

 private:
  VelkRoomChatDataMgr();
  ~VelkRoomChatDataMgr();

  std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_VELK_ROOM_CHAT_DATA_MGR_H_
