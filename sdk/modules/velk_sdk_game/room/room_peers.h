// Which players this game shares a room with: the members of every room the
// game holds a room object for. The room chat-data manager asks before it
// takes a peer's session or packet.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_

#include <cstdint>
#include <memory>

namespace velk {

class RoomPeerSource {
 public:
  virtual ~RoomPeerSource() = default;
  // Any thread; takes the source's own lock.
  virtual bool HasMember(uint64_t velk_id) = 0;
};

// Any thread. A source is forgotten once it is gone.
void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source);
bool IsRoomPeer(uint64_t velk_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_
