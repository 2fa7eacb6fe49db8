#include "sdk/modules/velk_sdk_game/room/room_peers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velk {
namespace {

// Ids no other test of this program gives a room.
constexpr uint64_t kOne = 0x0100000000007e01ull;
constexpr uint64_t kTwo = 0x0100000000007e02ull;
constexpr uint64_t kThree = 0x0100000000007e03ull;
constexpr uint64_t kFour = 0x0100000000007e04ull;

struct Step {
  const char* name;
  const RoomPeerSource* room;
  std::vector<uint64_t> members;
  std::vector<uint64_t> peers;
  std::vector<uint64_t> refused;
};
// Rooms overlap, shrink and go one after another: a player is a peer while
// some room's last list names it, and no longer once none does.
std::vector<Step> RoomsChange(const RoomPeerSource* first,
                              const RoomPeerSource* second) {
  return {
      {"first room", first, {kOne, kTwo}, {kOne, kTwo}, {kThree, 0}},
      {"second room, overlapping, one id twice",
       second,
       {kThree, kTwo, kThree},
       {kOne, kTwo, kThree},
       {kFour}},
      {"first room loses a member", first, {kTwo}, {kTwo, kThree}, {kOne}},
      {"second room goes; its member in the first stays",
       second,
       {},
       {kTwo},
       {kOne, kThree}},
      {"first room goes", first, {}, {}, {kTwo}},
  };
}

TEST(RoomPeersTest, PeersAreTheMembersEachRoomToldLast) {
  RoomPeerSource first;
  RoomPeerSource second;
  for (const Step& step : RoomsChange(&first, &second)) {
    SCOPED_TRACE(step.name);
    PublishRoomMembers(step.room, step.members);
    for (uint64_t id : step.peers) EXPECT_TRUE(IsRoomPeer(id)) << id;
    for (uint64_t id : step.refused) EXPECT_FALSE(IsRoomPeer(id)) << id;
  }
}

// A list longer than a few ids is searched: every member is found, from the
// first to the last, and no id between, below or above them.
TEST(RoomPeersTest, EveryMemberOfALargeRoomIsFound) {
  RoomPeerSource room;
  std::vector<uint64_t> members;
  for (uint64_t i = 0; i < 20; ++i) members.push_back(kOne + 100 + 2 * i);
  PublishRoomMembers(&room, members);
  for (uint64_t id : members) {
    EXPECT_TRUE(IsRoomPeer(id)) << id;
    EXPECT_FALSE(IsRoomPeer(id + 1)) << id + 1;
  }
  EXPECT_FALSE(IsRoomPeer(members.front() - 1));
  PublishRoomMembers(&room, {});
  EXPECT_FALSE(IsRoomPeer(members.front()));
}

// Which of the ids above IsRoomPeer named, each time the listener ran.
std::vector<std::vector<uint64_t>> heard;

void HearPeers() {
  std::vector<uint64_t> peers;
  for (uint64_t id : {kOne, kTwo, kThree, kFour}) {
    if (IsRoomPeer(id)) peers.push_back(id);
  }
  heard.push_back(peers);
}

// The listener runs once for each publish, when the new list is already the
// one IsRoomPeer answers from; none runs once it is taken away.
TEST(RoomPeersTest, ListenerRunsAfterEachPublishAndSeesTheNewList) {
  RoomPeerSource first;
  RoomPeerSource second;
  SetRoomMembersListener(&HearPeers);
  for (const Step& step : RoomsChange(&first, &second)) {
    SCOPED_TRACE(step.name);
    heard.clear();
    PublishRoomMembers(step.room, step.members);
    EXPECT_EQ(heard, std::vector<std::vector<uint64_t>>{step.peers});
  }
  SetRoomMembersListener(nullptr);
  heard.clear();
  PublishRoomMembers(&first, {kFour});
  PublishRoomMembers(&first, {});
  EXPECT_TRUE(heard.empty());
}

}  // namespace
}  // namespace velk
