// Which players this game shares a room with: the members of every room the
// game holds a room object for, and who owns them. The room chat-data
// manager asks before it takes a peer's session or packet, the voice helper
// before an invitation joins by itself.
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
  // Whether the player owns the room; any thread, the source's own lock.
  virtual bool IsOwnedBy(uint64_t /*velk_id*/) { return false; }
};

// Any thread. A source is forgotten once it is gone.
void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source);
bool IsRoomPeer(uint64_t velk_id);
// True when the player owns a room the game holds a room object for.
bool IsHeldRoomOwner(uint64_t velk_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_
