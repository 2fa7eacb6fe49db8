// Which players this game shares a room with: the members of every room the
// game holds a room object for, and who owns them. The room chat-data
// manager asks before it takes a peer's session or packet, the voice helper
// before an invitation joins by itself.
#ifndef VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_
#define VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace velk {

class RoomPeerSource {
 public:
  virtual ~RoomPeerSource() = default;
  // Whether the player owns the room; any thread, the source's own lock.
  virtual bool IsOwnedBy(uint64_t /*velk_id*/) { return false; }
};

// Any thread. A source is forgotten once it is gone.
void AddRoomPeerSource(std::weak_ptr<RoomPeerSource> source);
// The members of `source`'s room after a change to its list, in place of
// what it told before; an empty list once the source goes, which it must
// tell before it is destroyed. Any thread; called under the lock that guards
// the source's list, so that its changes are told in the order they were
// made (this takes only a lock of its own and calls nothing but the members
// listener, after its own lock is released).
void PublishRoomMembers(const RoomPeerSource* source,
                        const std::vector<uint64_t>& members);
// The one function PublishRoomMembers calls after every change, once
// IsRoomPeer answers from the new list; nullptr for none, and a later call
// replaces an earlier one. It runs on the publishing thread under the
// publishing room's lock, so it may only hand work to another thread (post a
// task), never call into a room or wait; and as every change of every room's
// members calls it, it should cost next to nothing when it has nothing to
// hand on. Any thread.
void SetRoomMembersListener(void (*listener)());
// Whether a room told of `velk_id` as a member last. Any thread, no lock: a
// packet's check reads the members as told, it does not ask each room.
bool IsRoomPeer(uint64_t velk_id);
// True when the player owns a room the game holds a room object for.
bool IsHeldRoomOwner(uint64_t velk_id);

}  // namespace velk

#endif  // VELK_SDK_MODULES_VELK_SDK_GAME_ROOM_ROOM_PEERS_H_
