// Room notices end to end inside one process: one player's change through
// the sandbox backend, which queues the notices its room service pushes; the
// other player's notices fed into the room IM channel as the platform client
// delivers them; the room object's local copy and the events the game gets.
// One room object is alive at a time, as each player's game holds its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/modules/velk_sdk_game/room/room_data_test_support.h"
#include "sdk/modules/velk_sdk_game/room/room_peers.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {
namespace {

using RoomNotifyTest = RoomDataTest;

// A room object as `player`'s game holds it: the room's ids, its members and
// owner as they were when the game last looked.
Room* HeldRoom(uint64_t room_id, std::vector<uint64_t> members,
               uint64_t owner) {
  Room* room = new Room();
  room->SetRoomID(room_id);
  room->SetZoneID(kZone);
  VelkArray<VelkID> ids;
  for (uint64_t m : members) ids.push_back(VelkID(m));
  room->SetRoomMembers(ids);
  room->UpdateRoomOwner(VelkID(owner));
  return room;
}

TEST_F(RoomNotifyTest, RoomDataChangeReachesTheOtherPlayerAfterItsReload) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  ASSERT_TRUE(as_a->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  ASSERT_TRUE(as_a->SetMemberMetadata(VelkID(kPlayerA), VelkString("hat"),
                                      VelkString("red")));
  as_a->Release();

  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  std::vector<std::string> seen;
  data_events_.on_event = [&](int32_t id) {
    if (id != 11001) return;
    VelkString value;
    as_b->GetRoomMetadata(VelkString("map"), &value);
    seen.push_back(value.c_str());
    value = "";
    as_b->GetMemberMetadata(VelkID(kPlayerA), VelkString("hat"), &value);
    seen.push_back(value.c_str());
  };
  EXPECT_EQ(PushNoticesOf(kPlayerB), 2u);
  EXPECT_EQ(data_events_.Total(), 0u);  // not before the reload
  EXPECT_EQ(doubles_.PostedCount(), 2u);
  doubles_.RunAll();
  const auto changes = data_events_.All<velk_event::NotifyMetadataChange>();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].room_id, room_id);
  EXPECT_EQ(changes[0].changer_id, room_id);  // the room's own data
  EXPECT_EQ(changes[1].changer_id, kPlayerA);
  for (const auto& change : changes) {
    EXPECT_EQ(change.result, kSuccess);
    EXPECT_EQ(change.velk_id.id, kPlayerB);
    EXPECT_EQ(change.game_id.id, kGame);
  }
  // Both reloads ran before either event was delivered.
  EXPECT_EQ(seen, (std::vector<std::string>{"dust", "red", "dust", "red"}));
  data_events_.on_event = nullptr;
  as_b->Release();
}

// A game opens the room before its peer joins, then joins itself: no
// notice told it of the peer, who joined while it was no member. Its join
// must bring the list up to date, or the peer's room data is refused.
TEST_F(RoomNotifyTest, JoinTakesInThePlayersWhoCameAfterTheOpening) {
  const uint64_t room_id = SeedRoom();  // kPlayerA is in
  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {}, kPlayerA);  // opened before A came
  EXPECT_FALSE(IsRoomPeer(kPlayerA));
  as_b->AsyncJoinRoom(VelkString(""), VelkString(""));
  doubles_.RunAll();
  EXPECT_EQ(events_.All<velk_event::JoinRoomInfo>().back().result, kSuccess);
  EXPECT_TRUE(IsRoomPeer(kPlayerA));  // its packets are taken
  EXPECT_TRUE(as_b->IsUserInRoom(VelkID(kPlayerA)));
  EXPECT_TRUE(as_b->IsUserInRoom(VelkID(kPlayerB)));
  EXPECT_EQ(as_b->GetNumOfMembers(), 2u);
  as_b->Release();
  doubles_.RunAll();
}

TEST_F(RoomNotifyTest, LeavingMemberIsGoneEvenWhenTheReloadFails) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  SignIn(kPlayerB);
  IVelkRoom* as_b = Open(room_id);
  ASSERT_NE(as_b, nullptr);
  as_b->Leave();
  doubles_.RunAll();
  as_b->Release();

  SignIn(kPlayerA);
  Room* as_a = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  EXPECT_TRUE(IsRoomPeer(kPlayerB));
  backend_->SetRoomServiceSwitches({2040011, "RoomServer.GetRoomMembers"});
  EXPECT_EQ(PushNoticesOf(kPlayerA), 1u);
  doubles_.RunAll();
  const auto change = data_events_.One<velk_event::NotifyRoomMemberChange>();
  EXPECT_EQ(change.room_id, room_id);
  EXPECT_EQ(change.changer_id, kPlayerB);
  EXPECT_EQ(change.id_for_making_change, kPlayerB);
  EXPECT_EQ(change.state_change, 2);
  EXPECT_EQ(change.velk_id.id, kPlayerA);
  EXPECT_EQ(change.game_id.id, kGame);
  EXPECT_EQ(as_a->GetNumOfMembers(), 1u);
  EXPECT_FALSE(as_a->IsUserInRoom(VelkID(kPlayerB)));
  EXPECT_FALSE(IsRoomPeer(kPlayerB));  // its packets are no longer taken
  EXPECT_EQ(as_a->GetOwnerId().id, kPlayerA);
  as_a->Release();
}

// A player who left and came back: the game hears "left" then "joined",
// and the copy holds the player, however the pool ran the reloads.
TEST_F(RoomNotifyTest, MemberNoticesReachTheGameInArrivalOrder) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  Room* as_a = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  for (int32_t state : {2, 1, 2, 1}) {
    auto* update = new velk_event::VelkRoomChatUpdate();
    update->room_id = room_id;
    update->changer_id = kPlayerB;
    update->state_change = state;
    CallbackMgr::Instance().FireEvent(update->get_event_id(), update);
  }
  data_events_.Total();
  while (doubles_.RunPostedLaterQueuesFirst() != 0) {
  }
  std::vector<int32_t> states;
  for (const auto& change :
       data_events_.All<velk_event::NotifyRoomMemberChange>()) {
    EXPECT_EQ(change.changer_id, kPlayerB);
    states.push_back(change.state_change);
  }
  EXPECT_EQ(states, (std::vector<int32_t>{2, 1, 2, 1}));
  EXPECT_TRUE(as_a->IsUserInRoom(VelkID(kPlayerB)));
  EXPECT_EQ(as_a->GetNumOfMembers(), 2u);
  as_a->Release();
}

TEST_F(RoomNotifyTest, OwnLeaveNoticeClearsTheOwner) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  Room* as_a = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  velk_event::VelkRoomChatUpdate* left = new velk_event::VelkRoomChatUpdate();
  left->room_id = room_id;
  left->changer_id = kPlayerA;
  left->state_change = 2;
  CallbackMgr::Instance().FireEvent(left->get_event_id(), left);
  data_events_.Total();
  EXPECT_EQ(as_a->GetOwnerId().id, 0u);
  doubles_.RunAll();
  as_a->Release();
}

TEST_F(RoomNotifyTest, KickedPlayerHearsItsOwnIdAndTheCountDropsAtOnce) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  ASSERT_EQ(as_a->AsyncKickOffMember(VelkID(kPlayerB), VelkString("")),
            kSuccess);
  doubles_.RunAll();
  ASSERT_EQ(as_a->GetNumOfMembers(), 2u);  // the kick result reloads nothing
  EXPECT_EQ(PushNoticesOf(kPlayerA), 1u);
  // Before the reload task has run.
  EXPECT_EQ(as_a->GetNumOfMembers(), 1u);
  EXPECT_FALSE(IsRoomPeer(kPlayerB));
  EXPECT_EQ(doubles_.PostedCount(), 1u);
  const auto seen_by_a = data_events_.One<velk_event::NotifyRoomMemberKicked>();
  EXPECT_EQ(seen_by_a.kicked_id, kPlayerB);
  EXPECT_EQ(seen_by_a.id_for_making_kick, kPlayerA);
  EXPECT_EQ(seen_by_a.velk_id.id, 0u);
  EXPECT_EQ(seen_by_a.game_id.id, 0u);
  EXPECT_EQ(as_a->GetOwnerId().id, kPlayerA);
  doubles_.RunAll();
  EXPECT_TRUE(IsRoomPeer(kPlayerA));
  as_a->Release();
  // No room object is left to name anyone.
  EXPECT_FALSE(IsRoomPeer(kPlayerA));

  data_events_.Clear();
  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  EXPECT_EQ(PushNoticesOf(kPlayerB), 1u);
  const auto seen_by_b = data_events_.One<velk_event::NotifyRoomMemberKicked>();
  EXPECT_EQ(seen_by_b.room_id, room_id);
  EXPECT_EQ(seen_by_b.kicked_id, kPlayerB);
  EXPECT_EQ(seen_by_b.result, kSuccess);
  EXPECT_EQ(seen_by_b.velk_id.id, 0u);
  EXPECT_EQ(as_b->GetOwnerId().id, 0u);
  EXPECT_FALSE(as_b->IsUserInRoom(VelkID(kPlayerB)));
  doubles_.RunAll();
  as_b->Release();
}

// The owner hand-over reloads the list on the task pool and tells the game
// once that is done.
TEST_F(RoomNotifyTest, OwnerHandOverFiresAfterTheListReload) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  ASSERT_TRUE(as_a->SetNewOwner(VelkID(kPlayerB)));
  as_a->Release();

  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {kPlayerA}, kPlayerA);
  const size_t reloads = SentCount("RoomServer.GetRoomMembers");
  EXPECT_EQ(PushNoticesOf(kPlayerB), 1u);
  EXPECT_EQ(as_b->GetOwnerId().id, kPlayerB);  // at once
  EXPECT_EQ(SentCount("RoomServer.GetRoomMembers"), reloads);
  EXPECT_EQ(data_events_.Total(), 0u);
  EXPECT_EQ(doubles_.PostedCount(), 1u);
  EXPECT_FALSE(IsRoomPeer(kPlayerB));
  doubles_.RunAll();
  EXPECT_EQ(SentCount("RoomServer.GetRoomMembers"), reloads + 1);
  EXPECT_TRUE(IsRoomPeer(kPlayerB));  // named by the reloaded list
  const auto change = data_events_.One<velk_event::NotifyRoomOwnerChange>();
  EXPECT_EQ(change.room_id, room_id);
  EXPECT_EQ(change.old_owner_id, kPlayerA);
  EXPECT_EQ(change.new_owner_id, kPlayerB);
  EXPECT_EQ(change.reason, 1);
  EXPECT_EQ(change.velk_id.id, 0u);
  EXPECT_EQ(as_b->GetNumOfMembers(), 2u);  // the reloaded list
  as_b->Release();
}

TEST_F(RoomNotifyTest, OwnerLeavingHandsOverWithReasonTwo) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  as_a->Leave();
  doubles_.RunAll();
  as_a->Release();
  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  EXPECT_EQ(PushNoticesOf(kPlayerB), 2u);  // A left; B owns the room
  doubles_.RunAll();
  EXPECT_EQ(data_events_.One<velk_event::NotifyRoomOwnerChange>().reason, 2);
  EXPECT_EQ(data_events_.One<velk_event::NotifyRoomMemberChange>().changer_id,
            kPlayerA);
  EXPECT_EQ(as_b->GetOwnerId().id, kPlayerB);
  EXPECT_EQ(as_b->GetNumOfMembers(), 1u);
  as_b->Release();
}

TEST_F(RoomNotifyTest, GameServerZeroIsToldButKeepsTheStoredId) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  ASSERT_TRUE(as_a->SetGameServerID(31));
  ASSERT_TRUE(as_a->SetGameServerID(0));
  as_a->Release();

  SignIn(kPlayerB);
  Room* as_b = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  EXPECT_EQ(PushNoticesOf(kPlayerB), 2u);
  const auto changes =
      data_events_.All<velk_event::NotifyRoomGameServerChange>();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].game_server_velk_id, 31u);
  EXPECT_EQ(changes[1].game_server_velk_id, 0u);
  EXPECT_EQ(changes[1].room_id, room_id);
  EXPECT_EQ(changes[1].velk_id.id, 0u);
  uint64_t stored = 0;
  ASSERT_TRUE(as_b->GetGameServerID(&stored));
  EXPECT_EQ(stored, 31u);
  as_b->Release();
}

TEST_F(RoomNotifyTest, LastLeaveDestroysTheRoom) {
  const uint64_t room_id = SeedRoom();
  Room* as_a = HeldRoom(room_id, {kPlayerA}, kPlayerA);
  as_a->Leave();
  doubles_.RunAll();
  EXPECT_EQ(PushNoticesOf(kPlayerA), 1u);
  const auto destroyed = data_events_.One<velk_event::NotifyRoomDestroy>();
  EXPECT_EQ(destroyed.room_id, room_id);
  EXPECT_EQ(destroyed.result, kSuccess);
  EXPECT_EQ(destroyed.velk_id.id, 0u);
  EXPECT_EQ(as_a->GetOwnerId().id, 0u);
  as_a->Release();
}

// Notices of another room, and the free-text notice, change nothing and
// reach the game as nothing.
TEST_F(RoomNotifyTest, OtherRoomsNoticesAndFreeTextFireNothing) {
  velk::testing::ProcessLogReader log;
  const uint64_t room_id = SeedRoom({kPlayerB});
  Room* as_a = HeldRoom(room_id, {kPlayerA, kPlayerB}, kPlayerA);
  as_a->SetRoomGameServerID(31);
  const uint64_t other = room_id + 1000;
  MsgBody body;
  body.mutable_room_data_update()->set_roomid(other);
  body.mutable_room_data_update()->set_member_velk_id(other);
  body.mutable_room_chat_update()->set_roomid(other);
  body.mutable_room_chat_update()->set_velk_id_changed(kPlayerB);
  body.mutable_room_chat_update()->set_chat_member_state_change(2);
  body.mutable_room_kick()->set_roomid(other);
  body.mutable_room_kick()->set_kicked_velk_id(kPlayerB);
  body.mutable_room_destroy()->set_roomid(other);
  body.mutable_room_notify()->set_notify_message("hello");
  body.mutable_room_owner_update()->set_roomid(other);
  body.mutable_room_owner_update()->set_new_owner_velk_id(kPlayerB);
  body.mutable_room_set_game_server()->set_roomid(other);
  body.mutable_room_set_game_server()->set_game_server_id(99);
  VelkIMMsg::Instance().RecvIMMsg(body.SerializeAsString());
  EXPECT_EQ(data_events_.Total(), 0u);
  EXPECT_EQ(doubles_.PostedCount(), 0u);
  EXPECT_EQ(as_a->GetNumOfMembers(), 2u);
  EXPECT_EQ(as_a->GetOwnerId().id, kPlayerA);
  uint64_t stored = 0;
  as_a->GetGameServerID(&stored);
  EXPECT_EQ(stored, 31u);
  if (log.started()) {
    const std::string text = log.ReadThrough("other rooms checked");
    for (const char* handler :
         {"OnMetadataChanged", "OnRoomMemberChanged", "OnMemberKicked",
          "OnRoomDestroyed", "OnRoomOwnerChanged", "OnGameServerChanged"}) {
      EXPECT_NE(text.find(std::string("[Room]") + handler +
                          ", not cur room, curid=" + std::to_string(room_id) +
                          ", msgid=" + std::to_string(other)),
                std::string::npos)
          << handler;
    }
  }

  MsgBody notice;
  notice.mutable_room_notify()->set_notify_message("hello");
  VelkIMMsg::Instance().RecvIMMsg(notice.SerializeAsString());
  EXPECT_EQ(data_events_.Total(), 0u);
  as_a->Release();
}

}  // namespace
}  // namespace velk::room_test
