// The room object against the sandbox backend through the real service
// channel: its defaults and getters, the member list with names, joining,
// leaving, kicking, the owner's setters and the release rule, with two
// players of one room.
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/common/process_log_reader.h"
#include "sdk/common/qos/qos.h"
#include "sdk/common/qos/qos_command.h"
#include "sdk/common/qos/qos_test_support.h"
#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_test_support.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {
namespace {

// Each case drives one or more room handles as the game would and checks the outcome in up to
// three places: the handle's own getters, the events the game receives, and the requests and room
// state held by the sandbox backend. The asynchronous operations only queue work, which stays in
// the test doubles until RunAll runs it; cases that set up a real pool wait for the result event
// instead. SignIn changes the player on whose behalf the following calls are made, so its place
// between the calls matters. The backend and the doubles keep their records across steps, and
// cases clear them where only later traffic should count.
constexpr char kJoin[] = "RoomServer.JoinRoom";
constexpr char kLeave[] = "RoomServer.LeaveRoom";
constexpr char kKick[] = "RoomServer.KickMember";

using RoomObjectTest = RoomTest;

// The room is made directly instead of being opened through the helper, so the getters show the
// bare defaults: joinable, type 0, no members and ids of 0.
TEST_F(RoomObjectTest, NewRoomDefaultsAndGetterRefusals) {
  Room* room = new Room();
  EXPECT_TRUE(room->GetRoomJoinable());
  EXPECT_EQ(room->GetRoomType(), 0);
  EXPECT_EQ(room->GetNumOfMembers(), 0u);
  EXPECT_EQ(room->GetRoomId(), 0u);
  EXPECT_EQ(room->GetOwnerId().id, 0u);
  // A non-empty start value makes the check meaningful: the getter has to overwrite it with the
  // empty name, not merely return success.
  VelkString name("untouched");
  EXPECT_EQ(room->GetRoomName(&name), kSuccess);
  EXPECT_EQ(name.size(), 0u);
  // Out of range.
  EXPECT_EQ(room->GetMemberByIndex(0).id, 0u);
  EXPECT_EQ(room->GetMemberNameByIndex(0, &name), kFailure);
  EXPECT_EQ(room->GetMemberNameByIndex(0).size(), 0u);
  // No server attached: its id is 0, and the call still answers.
  uint64_t server = 99;
  EXPECT_TRUE(room->GetGameServerID(&server));
  EXPECT_EQ(server, 0u);
  // Null outputs.
  EXPECT_EQ(room->GetRoomName(nullptr), kErrorInvalidParam);
  EXPECT_EQ(room->GetHasPassword(nullptr), kErrorInvalidParam);
  EXPECT_EQ(room->GetMemberNameByIndex(0, nullptr), kErrorInvalidParam);
  EXPECT_FALSE(room->GetGameServerID(nullptr));
  EXPECT_EQ(room->GetFriendsInRoom(nullptr), kErrorInvalidParam);
  // Team voice can be switched neither on nor off on a handle that never joined a room; both
  // directions report failure.
  EXPECT_EQ(room->EnableTeamVoice(true), kFailure);
  EXPECT_EQ(room->EnableTeamVoice(false), kFailure);

  // Filling the list from ids alone stores no names, so index 1 has an id but an empty name.
  // Positions follow the order of the input: index 2 is 13.
  VelkArray<VelkID> ids;
  for (uint64_t id : {11u, 12u, 13u}) ids.push_back(VelkID(id));
  room->SetRoomMembers(ids);
  EXPECT_EQ(room->GetNumOfMembers(), 3u);
  EXPECT_EQ(room->GetMemberByIndex(2).id, 13u);
  EXPECT_EQ(room->GetMemberNameByIndex(1).size(), 0u);
  EXPECT_TRUE(room->IsUserInRoom(VelkID(12)));
  EXPECT_FALSE(room->IsUserInRoom(VelkID(14)));
  room->Release();
  EXPECT_EQ(doubles_.PostedCount(), 0u);  // never asked to join: no leave
}

// Names are asked for in groups of 50, so 51 members are the smallest room that needs a second
// query. Player A sits at index 0 and the 50 added ids fill indexes 1 to 50, which leaves exactly
// one member, index 50, for the second batch.
TEST_F(RoomObjectTest, MemberRefreshAsksNamesInBatchesOfFifty) {
  std::vector<uint64_t> more;
  for (uint64_t i = 1; i <= 50; ++i) more.push_back(0x0100000000001000ull + i);
  const uint64_t room_id = SeedRoom(more, "", 64);  // 51 members
  doubles_.names[kPlayerA] = "alice";
  // The low byte of the added ids runs from 1 to 50, so they are named m1 to m50.
  for (uint64_t id : more) doubles_.names[id] = "m" + std::to_string(id & 0xff);

  struct Case {
    const char* name;
    int failing_query;
    // Whether index 50, the only member of the second batch, is expected to carry a name.
    bool last_named;
  } const kCases[] = {
      {"both batches answer", -1, true},
      {"the second batch fails", 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IVelkRoom* room = Open(room_id);
    ASSERT_NE(room, nullptr);
    // Cleared after opening, so that only the queries of the refresh below are counted, and not
    // those of the previous case.
    doubles_.name_queries.clear();
    doubles_.failing_name_query = c.failing_query;
    ASSERT_EQ(room->AsyncGetRoomMembers(VelkString("ud")), kSuccess);
    doubles_.RunAll();
    EXPECT_EQ(doubles_.name_queries, (std::vector<size_t>{50, 1}));
    auto got = events_.All<velk_event::RoomMembersInfo>();
    ASSERT_FALSE(got.empty());
    const auto& members = got.back();
    // A failed name batch does not fail the refresh: the result is still success and all 51
    // members are reported, the unnamed one with its id and index.
    EXPECT_EQ(members.result, kSuccess);
    EXPECT_EQ(members.room_id, room_id);
    EXPECT_EQ(members.member_num, 51u);
    ASSERT_EQ(members.member_info.size(), 51u);
    EXPECT_STREQ(members.member_info.Item(0).member_name.c_str(), "alice");
    EXPECT_EQ(members.member_info.Item(50).member_index, 50u);
    EXPECT_EQ(members.member_info.Item(50).member_id, more.back());
    EXPECT_EQ(members.member_info.Item(50).member_name.size() != 0,
              c.last_named);
    // Index 49 is the last member of the first batch, more[48], named m49. It must be present in
    // both cases, which shows that a failing second batch does not discard the names of the first.
    EXPECT_STREQ(room->GetMemberNameByIndex(49).c_str(),
                 doubles_.names[more[48]].c_str());
    room->Release();
  }
}

// The event and the local copy part ways on failure: the event carries the code with a zero room
// id and no members, while the getters go on answering from the last list that loaded.
TEST_F(RoomObjectTest, FailedMemberRefreshKeepsTheOldList) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  doubles_.names = {{kPlayerA, "alice"}, {kPlayerB, "bob"}};
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // A first refresh that succeeds loads the names, so the failures below have something to lose.
  room->AsyncGetRoomMembers(VelkString(""));
  doubles_.RunAll();
  struct Case {
    const char* name;
    std::function<void(sandbox::SandboxBackend&)> arrange;
    VelkResult expected;
  } const kCases[] = {
      {"failed exchange",
       [](sandbox::SandboxBackend& b) {
         b.FailNext(sandbox::BackendFailure::kStatus502, 3);
       },
       kFailure},
      {"refused",
       [](sandbox::SandboxBackend& b) {
         // The refusal names one method and must come back converted, as the room-not-exist code,
         // unlike a failed exchange, which is reported as the general failure.
         b.SetRoomServiceSwitches({2040011, "RoomServer.GetRoomMembers"});
       },
       kErrorRoomServerRoomNotExist},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend_);
    room->AsyncGetRoomMembers(VelkString(""));
    doubles_.RunAll();
    const auto members = events_.All<velk_event::RoomMembersInfo>().back();
    EXPECT_EQ(members.result, c.expected);
    EXPECT_EQ(members.room_id, 0u);
    EXPECT_EQ(members.member_num, 0u);
    EXPECT_EQ(members.member_info.size(), 0u);
    // Both the member count and bob's name at index 1 survive, so neither ids nor names are
    // cleared before the reply is known to be good.
    ASSERT_EQ(room->GetNumOfMembers(), 2u);
    EXPECT_STREQ(room->GetMemberNameByIndex(1).c_str(), "bob");
  }
  room->Release();
}

// The room-record refresh behind the full room data: a refusal changes
// nothing; a success takes the service's record and keeps the ids.
TEST_F(RoomObjectTest, RoomRecordRefresh) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  Room* room = static_cast<Room*>(Open(room_id));
  ASSERT_NE(room, nullptr);
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back(VelkKeyValue{VelkString("k"), VelkString("v")});
  // These values are set only in the local copy. Type 3 differs from the seeded room's 2, so the
  // type shows whether a refresh replaced the record.
  room->SetRoomMetaDatas(pairs);
  room->SetRoomType(3);

  backend_->SetRoomServiceSwitches({2040011, "RoomServer.GetRoomAllData"});
  EXPECT_EQ(room->impl()->DoOnlyGetRoomAllData(), kErrorRoomServerRoomNotExist);
  EXPECT_EQ(room->GetRoomType(), 3);
  // An exchange that fails has a code of its own here, distinct from the converted refusal above.
  // In both cases the type stays 3.
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  EXPECT_EQ(room->impl()->DoOnlyGetRoomAllData(), kErrorRoomInvokeFailed);
  EXPECT_EQ(room->GetRoomType(), 3);

  // The owner's setter changes the service's record as well, so the refresh that follows must
  // bring 31 back instead of resetting the server to the seeded value.
  EXPECT_TRUE(room->SetGameServerID(31));
  EXPECT_EQ(room->impl()->DoOnlyGetRoomAllData(), kSuccess);
  EXPECT_EQ(room->GetRoomType(), 2);  // the seed's
  EXPECT_EQ(room->GetRoomId(), room_id);
  EXPECT_EQ(room->GetZoneId(), kZone);
  uint64_t game_server = 0;
  room->GetGameServerID(&game_server);
  EXPECT_EQ(game_server, 31u);
  VelkString name;
  room->GetRoomName(&name);
  EXPECT_STREQ(name.c_str(), "den");
  room->Release();
}

// B joins A's room with its password; a wrong one is refused.
TEST_F(RoomObjectTest, SecondPlayerJoinsWithThePassword) {
  const uint64_t room_id = SeedRoom({}, "hunter2");
  SignIn(kPlayerB);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // The order of the cases matters: the third makes B a member, and the fourth repeats the same
  // correct password to get the already-in-room code.
  struct Case {
    const char* password;
    VelkResult expected;
  } const kCases[] = {
      {"", kErrorRoomServerPasswordIncorrect},
      {"hunter3", kErrorRoomServerPasswordIncorrect},
      {"hunter2", kSuccess},
      {"hunter2", kErrorRoomServerUserAlreadyInRoom},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.password);
    // Success here means only that the join was queued. The service's verdict arrives in the event
    // after RunAll, which is why even a wrong password returns success from the call.
    EXPECT_EQ(room->AsyncJoinRoom(VelkString(c.password), VelkString("j")),
              kSuccess);
    doubles_.RunAll();
    const auto joined = events_.All<velk_event::JoinRoomInfo>().back();
    EXPECT_EQ(joined.result, c.expected);
    EXPECT_EQ(joined.room_id, room_id);
    EXPECT_EQ(joined.zone_id, kZone);
    EXPECT_EQ(joined.velk_id.id, kPlayerB);
    EXPECT_STREQ(joined.user_data.c_str(), "j");
    const JoinRoomRequest sent = Sent<JoinRoomRequest>(kJoin).back();
    // An empty password is left out of the request altogether instead of being sent as an empty
    // string.
    EXPECT_EQ(sent.has_room_password(), c.password[0] != '\0');
    EXPECT_EQ(sent.src_velk_id(), kPlayerB);
    EXPECT_EQ(sent.stamp().credential().userid(), kPlayerB);
  }
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.members, (std::vector<uint64_t>{kPlayerA, kPlayerB}));
  // Only the successful join went into the friend metadata.
  EXPECT_EQ(doubles_.metadata,
            (std::vector<std::pair<uint64_t, bool>>{{room_id, true}}));

  // Released after a counted join and no leave since: it leaves.
  room->Release();
  doubles_.RunAll();
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.members, (std::vector<uint64_t>{kPlayerA}));
}

// Two reasons for a refusal, each isolated from the other, so that the reported code can have only
// one cause.
TEST_F(RoomObjectTest, RefusedJoinsAreReportedWithTheirCode) {
  struct Case {
    const char* name;
    sandbox::SeededRoom room;
    VelkResult expected;
  };
  sandbox::SeededRoom full;
  full.game_id = kGame;
  full.zone_id = kZone;
  full.owner = kPlayerA;
  full.members = {kPlayerA};
  full.max_members = 1;
  // Copied from the full room, then raised to 4 places with 1 taken, so that the joinable flag is
  // the only thing left to refuse the join.
  sandbox::SeededRoom closed = full;
  closed.max_members = 4;
  closed.joinable = false;
  const Case kCases[] = {
      {"full", full, kErrorRoomServerRoomFull},
      {"not joinable", closed, kErrorRoomServerRoomIsNotJoinable},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SignIn(kPlayerA);
    const uint64_t room_id = backend_->SeedRoom(c.room);
    SignIn(kPlayerB);
    IVelkRoom* room = Open(room_id);
    ASSERT_NE(room, nullptr);
    room->AsyncJoinRoom(VelkString(""), VelkString(""));
    doubles_.RunAll();
    EXPECT_EQ(events_.All<velk_event::JoinRoomInfo>().back().result,
              c.expected);
    // Whatever the release queued is run before the next case signs in as another player and seeds
    // its own room.
    room->Release();
    doubles_.RunAll();
  }
  // A refused join must not be announced in the friend metadata.
  EXPECT_TRUE(doubles_.metadata.empty());
}

// While one leave is pending a second request is dropped: one request goes out and one event comes
// back. The successful leave also sets the local owner id to 0 and adds the closing entry to the
// friend metadata.
TEST_F(RoomObjectTest, LeaveTwiceSendsOneLeaveAndClearsTheOwner) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  room->Leave();
  room->Leave();
  doubles_.RunAll();
  EXPECT_EQ(SentCount(kLeave), 1u);
  const LeaveRoomRequest sent = Sent<LeaveRoomRequest>(kLeave)[0];
  EXPECT_EQ(sent.src_velk_id(), kPlayerA);
  EXPECT_EQ(sent.reason(), LeaveRoomReasonActive);
  EXPECT_EQ(sent.room_id(), room_id);
  EXPECT_FALSE(sent.has_member_velk_id());
  auto left = events_.All<velk_event::LeaveRoomInfo>();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].result, kSuccess);
  EXPECT_EQ(left[0].room_id, room_id);
  EXPECT_EQ(left[0].reason, 1);
  EXPECT_EQ(left[0].user_data.size(), 0u);
  EXPECT_EQ(room->GetOwnerId().id, 0u);
  EXPECT_EQ(doubles_.metadata, (std::vector<std::pair<uint64_t, bool>>{
                                   {room_id, true}, {room_id, false}}));
  // A leave that ended lets the game leave again.
  room->Leave();
  doubles_.RunAll();
  // The count is cumulative: one leave from the pair above and one from this call. The second
  // really goes to the service, which refuses it because the player is already out.
  EXPECT_EQ(SentCount(kLeave), 2u);
  EXPECT_EQ(events_.All<velk_event::LeaveRoomInfo>().back().result,
            kErrorRoomServerLeaveUserNotInRoom);
  room->Release();
}

// A failed leave keeps the owner and the metadata but still closes the
// voice channel.
TEST_F(RoomObjectTest, FailedLeaveStillReleasesTheVoiceChannel) {
  IVelkRoom* room =
      Rooms().CreateRoom(RoomOptions(kZone), VelkString("den"), nullptr);
  ASSERT_NE(room, nullptr);
  // The creator is already a member of the new room, so this join changes nothing in the member
  // list; what the case needs from it is the open voice channel checked below.
  room->AsyncJoinRoom(VelkString(""), VelkString(""));
  doubles_.RunAll();
  ASSERT_EQ(doubles_.voice_opened.size(), 1u);
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  room->Leave();
  doubles_.RunAll();
  EXPECT_EQ(events_.All<velk_event::LeaveRoomInfo>().back().result, kFailure);
  EXPECT_EQ(doubles_.voice_closed, 1);
  EXPECT_EQ(room->GetOwnerId().id, kPlayerA);
  EXPECT_EQ(doubles_.metadata.size(), 1u);  // the creation's only
  room->Release();
}

// Two handles on the same room, one opened by each player, show that the right to kick depends on
// who owns the room and not on holding a handle.
TEST_F(RoomObjectTest, KickIsTheOwnersOnly) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* owners = Open(room_id);
  SignIn(kPlayerB);
  IVelkRoom* members = Open(room_id);
  ASSERT_TRUE(owners != nullptr && members != nullptr);

  // Both refusals, for a non-owner and for id 0, come from the call itself before anything is
  // queued, as the posted count of 0 below confirms. No kick event follows them.
  EXPECT_EQ(members->AsyncKickOffMember(VelkID(kPlayerA), VelkString("")),
            kFailure);
  SignIn(kPlayerA);
  EXPECT_EQ(owners->AsyncKickOffMember(VelkID(0), VelkString("")),
            kErrorInvalidParam);
  EXPECT_EQ(doubles_.PostedCount(), 0u);
  EXPECT_EQ(owners->AsyncKickOffMember(VelkID(kPlayerB), VelkString("k")),
            kSuccess);
  doubles_.RunAll();
  auto kicked = events_.All<velk_event::KickOffMemberInfo>();
  ASSERT_EQ(kicked.size(), 1u);
  EXPECT_EQ(kicked[0].result, kSuccess);
  EXPECT_EQ(kicked[0].kicked_id, kPlayerB);
  EXPECT_EQ(kicked[0].room_id, room_id);
  EXPECT_STREQ(kicked[0].user_data.c_str(), "k");
  const KickMemberRequest sent = Sent<KickMemberRequest>(kKick)[0];
  EXPECT_EQ(sent.owner_velk_id(), kPlayerA);
  EXPECT_EQ(sent.member_velk_id(), kPlayerB);
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.members, (std::vector<uint64_t>{kPlayerA}));
  // The local list changes through the kick notice, not here.
  EXPECT_EQ(owners->GetNumOfMembers(), 2u);

  // Kicking one who is gone: the service's refusal, converted.
  owners->AsyncKickOffMember(VelkID(kPlayerB), VelkString(""));
  doubles_.RunAll();
  EXPECT_EQ(events_.All<velk_event::KickOffMemberInfo>().back().result,
            kErrorRoomServerUserIsNotRoomMember);
  owners->Release();
  members->Release();
}

// The setters are synchronous: they ask the service first and change the local copy only when it
// agreed. The handover of ownership comes last because the other setters work only for the owner.
TEST_F(RoomObjectTest, OwnerSettersStoreOnlyWhatTheServiceTook) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // Starts at 1 so that reading 0 after the refused call proves the getter wrote it.
  uint64_t game_server = 1;

  // Refused by the service: nothing stored.
  backend_->SetRoomServiceSwitches({2040018, "RoomServer.SetRoomGameServer"});
  EXPECT_FALSE(room->SetGameServerID(55));
  room->GetGameServerID(&game_server);
  EXPECT_EQ(game_server, 0u);
  // A refusal set this way is used up by one call: the same setters succeed further down although
  // the switches are not cleared in between.
  backend_->SetRoomServiceSwitches({2040018, "RoomServer.SetRoomJoinable"});
  EXPECT_FALSE(room->SetRoomJoinable(false));
  EXPECT_TRUE(room->GetRoomJoinable());
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  // The handover failed, so A must still be the owner locally; otherwise the setters below would
  // refuse.
  EXPECT_FALSE(room->SetNewOwner(VelkID(kPlayerB)));

  EXPECT_TRUE(room->SetGameServerID(55));
  room->GetGameServerID(&game_server);
  EXPECT_EQ(game_server, 55u);
  EXPECT_TRUE(room->SetRoomJoinable(false));
  EXPECT_FALSE(room->GetRoomJoinable());
  // false is sent as a value, not left out.
  const auto joinable =
      Sent<SetRoomJoinableRequest>("RoomServer.SetRoomJoinable");
  ASSERT_FALSE(joinable.empty());
  EXPECT_TRUE(joinable.back().has_is_joinable());
  EXPECT_FALSE(joinable.back().is_joinable());

  EXPECT_FALSE(room->SetNewOwner(VelkID(0)));
  EXPECT_TRUE(room->SetNewOwner(VelkID(kPlayerB)));
  EXPECT_EQ(room->GetOwnerId().id, kPlayerB);
  const auto owner = Sent<SetRoomOwnerRequest>("RoomServer.SetRoomOwner");
  // The owner field names the new owner, while the credential still belongs to A, who asks. In a
  // kick request the owner field holds the caller instead.
  EXPECT_EQ(owner.back().owner_velk_id(), kPlayerB);
  EXPECT_EQ(owner.back().stamp().credential().userid(), kPlayerA);
  EXPECT_FALSE(owner.back().has_reason());

  // No longer the owner: each setter refuses without asking the service.
  backend_->ClearRequests();
  // The local owner is now B, so these calls stop at the ownership check. The empty call list
  // shows that nothing was sent, and the stored server id stays 55.
  EXPECT_FALSE(room->SetNewOwner(VelkID(kPlayerA)));
  EXPECT_FALSE(room->SetGameServerID(66));
  EXPECT_FALSE(room->SetRoomJoinable(true));
  EXPECT_TRUE(backend_->Calls().empty());
  room->GetGameServerID(&game_server);
  EXPECT_EQ(game_server, 55u);
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.owner, kPlayerB);
  EXPECT_EQ(now.game_server_id, 55u);
  EXPECT_FALSE(now.joinable);
  room->Release();
}

TEST_F(RoomObjectTest, FriendsInRoomKeepMemberOrder) {
  const uint64_t room_id = SeedRoom({kPlayerB, 0x0100000000000c03ull});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // The friend list is deliberately in the opposite order to the members and includes 999, who is
  // not in the room. The result drops 999 and follows the member list, so B comes first.
  doubles_.friends = {0x0100000000000c03ull, 999, kPlayerB};
  VelkArray<VelkID> found;
  found.push_back(VelkID(1));  // emptied first
  EXPECT_EQ(room->GetFriendsInRoom(&found), kSuccess);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.Item(0).id, kPlayerB);
  EXPECT_EQ(found.Item(1).id, 0x0100000000000c03ull);

  doubles_.friends_result = static_cast<VelkResult>(1);
  EXPECT_EQ(room->GetFriendsInRoom(&found), kFailure);
  room->Release();
}

// Join, leave and kick of one object run one at a time: a leave asked for
// while the join waits for a slow reply reaches the service after it, and
// the player ends outside.
TEST_F(RoomObjectTest, LeaveDuringJoinIsSentAfterTheJoin) {
  // Real worker threads are needed here: with the queued doubles the join would have finished or
  // not started, never be waiting for a reply while Leave is called.
  SetRoomOutside(doubles_.Make(/*real_pool=*/true));
  const uint64_t room_id = SeedRoom();
  SignIn(kPlayerB);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  sandbox::RoomServiceSwitches slow;
  // The delay of 300 ms keeps the join unanswered when Leave is called on the next line.
  slow.reply_delay_ms = 300;
  backend_->SetRoomServiceSwitches(slow);
  room->AsyncJoinRoom(VelkString(""), VelkString(""));
  room->Leave();
  ASSERT_TRUE(qos::WaitUntil(
      [&] { return events_.Count<velk_event::LeaveRoomInfo>() == 1; }));
  backend_->SetRoomServiceSwitches({});
  std::vector<std::string> order;
  for (const auto& call : backend_->Calls()) {
    if (call.method == kJoin || call.method == kLeave) {
      order.push_back(call.method);
    }
  }
  // If the two could overtake each other, the leave might arrive while B is not yet a member and
  // be refused, and the join would then leave B inside the room.
  EXPECT_EQ(order, (std::vector<std::string>{kJoin, kLeave}));
  EXPECT_EQ(events_.All<velk_event::JoinRoomInfo>().back().result, kSuccess);
  EXPECT_EQ(events_.All<velk_event::LeaveRoomInfo>().back().result, kSuccess);
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.members, (std::vector<uint64_t>{kPlayerA}));
  room->Release();
  EXPECT_EQ(SentCount(kLeave), 1u);  // the leave was seen: no second one
}

// Releasing a joined handle queues its leave and returns at once, though the
// service takes two seconds to answer; the object goes once the leave ended.
TEST_F(RoomObjectTest, ReleaseDoesNotWaitForTheLeave) {
  SetRoomOutside(doubles_.Make(/*real_pool=*/true));
  const uint64_t room_id = SeedRoom({kPlayerB});
  SignIn(kPlayerB);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  room->AsyncJoinRoom(VelkString(""), VelkString(""));
  // The join must have ended before the replies are slowed down, so that only the leave caused by
  // the release meets the delay.
  ASSERT_TRUE(qos::WaitUntil(
      [&] { return events_.Count<velk_event::JoinRoomInfo>() == 1; }));
  sandbox::RoomServiceSwitches slow;
  slow.reply_delay_ms = 2000;
  backend_->SetRoomServiceSwitches(slow);
  const auto start = std::chrono::steady_clock::now();
  room->Release();
  // The limit of 500 ms lies far below the 2000 ms reply, so a release that waited for the service
  // would fail clearly, while a slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(500));
  ASSERT_TRUE(qos::WaitUntil(
      [&] { return events_.Count<velk_event::LeaveRoomInfo>() == 1; }));
  backend_->SetRoomServiceSwitches({});
  EXPECT_EQ(events_.All<velk_event::LeaveRoomInfo>()[0].result, kSuccess);
  Async_task_mgr::Instance().RunMainThreadCallbacks();  // the last reference
}

// A leave result marks only the objects of its own room: another room's
// handle still leaves when released.
TEST_F(RoomObjectTest, LeaveResultOfOneRoomLeavesOtherRoomsAlone) {
  const uint64_t first = SeedRoom({kPlayerB});
  const uint64_t second = SeedRoom({kPlayerB});
  SignIn(kPlayerB);
  IVelkRoom* in_first = Open(first);
  IVelkRoom* first_again = Open(first);
  IVelkRoom* in_second = Open(second);
  ASSERT_TRUE(in_first && first_again && in_second);
  for (IVelkRoom* room : {in_first, first_again, in_second}) {
    room->AsyncJoinRoom(VelkString(""), VelkString(""));  // 3016: counted
  }
  doubles_.RunAll();
  in_first->Leave();
  doubles_.RunAll();
  events_.Pump();  // the leave result reaches every room object
  // Drops the leave that in_first sent itself, so that the single request counted below can only
  // come from a release.
  backend_->ClearRequests();

  first_again->Release();  // its room's leave was seen
  in_second->Release();    // another room: it still leaves
  in_first->Release();
  doubles_.RunAll();
  const auto leaves = Sent<LeaveRoomRequest>(kLeave);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].room_id(), second);
}

// Releasing a handle whose join has not run yet leaves after the join.
TEST_F(RoomObjectTest, ReleaseDuringJoinLeavesAfterIt) {
  const uint64_t room_id = SeedRoom();
  SignIn(kPlayerB);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // Nothing has run the queue yet, so the release finds a join that was asked for but has no
  // result.
  room->AsyncJoinRoom(VelkString(""), VelkString(""));
  room->Release();
  const auto queues = doubles_.PostedQueues();
  // The two tasks are the join and the leave queued by the release. Sharing a serial queue is what
  // guarantees their order; 0 is the id a handle starts with before it has a queue.
  ASSERT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues[0], queues[1]);  // one serial queue
  EXPECT_NE(queues[0], 0u);
  doubles_.RunAll();
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_EQ(now.members, (std::vector<uint64_t>{kPlayerA}));
}

// The QoS records of join, leave, kick, member list and creation, as they
// arrive at the QoS endpoint.
TEST_F(RoomObjectTest, QosRecordsReachTheQosEndpoint) {
  auto qos_backend = qos::StartQosBackend();
  ASSERT_NE(qos_backend, nullptr);
  qos::QosOptions options;
  options.http.endpoint_url = qos::QosUrl(*qos_backend);
  options.version = "1.0.0.0";
  qos::Qos facade(qos::QosCommand::Create(options));
  facade.SetClientMode(qos::kQosModeHttp);
  facade.ReportPendingAndStop();
  RoomOutside outside = doubles_.Make();
  // The callback holds the facade by reference, so the facade has to outlive the reports. It is
  // installed before the room is created because a room keeps its outside as a constant member
  // from construction on.
  outside.report_qos = [&](const qos::QosRecord& r) { facade.Report(r); };
  SetRoomOutside(outside);

  IVelkRoom* room =
      Rooms().CreateRoom(RoomOptions(kZone), VelkString(""), nullptr);
  ASSERT_NE(room, nullptr);
  const uint64_t room_id = room->GetRoomId();
  const uint64_t other = SeedRoom({kPlayerB});
  room->AsyncGetRoomMembers(VelkString(""));
  // The creator joins a room it is already in, so the join record carries 3016 and not 0.
  room->AsyncJoinRoom(VelkString(""), VelkString(""));
  doubles_.RunAll();
  room->Leave();
  doubles_.RunAll();
  IVelkRoom* owned = Open(other);
  owned->AsyncKickOffMember(VelkID(kPlayerB), VelkString(""));
  doubles_.RunAll();
  owned->Release();
  room->Release();
  // The endpoint's reports are read only after the facade has stopped, otherwise records could
  // still be on their way.
  facade.WaitForStop();

  // The records carry 32-bit integers, so a 64-bit id takes two, low half first:
  // 0x0100000000001001 becomes 4097 and 16777216.
  auto split = [](uint64_t v) {
    return std::vector<int32_t>{Low32(v), High32(v)};
  };
  auto join = [](std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto zone = split(kZone);
  // The values start with the result and the two halves of the zone and room ids. The join and
  // leave records end with the player, A, and the kick record with the member who was removed, B.
  struct Expected {
    int32_t code;
    int32_t elapsed_ms;
    std::vector<int32_t> values;  // after code and elapsed time
  } const kExpected[] = {
      {3, kElapsedMs, join(join({0}, zone), split(room_id))},
      // The member list's refresh reads the tick once more.
      {7, 2 * kElapsedMs, join(join(join({0}, zone), split(room_id)), {1})},
      {4, kElapsedMs,
       join(join(join({3016}, zone), split(room_id)), split(kPlayerA))},
      {5, kElapsedMs,
       join(join(join({0}, zone), split(room_id)), split(kPlayerA))},
      {6, kElapsedMs,
       join(join(join({0}, zone), split(other)), split(kPlayerB))},
  };
  std::vector<std::vector<int32_t>> arrived;
  for (const std::string& text : qos_backend->QosReports()) {
    const Json::Value ints = qos::CommOf(text)["IntList"];
    if (ints[4].asInt() != 15063) continue;
    std::vector<int32_t> values;
    // Reading starts at position 6, which puts the record's code at index 0 and its elapsed time
    // at index 1 of the collected values.
    for (Json::ArrayIndex i = 6; i < ints.size(); ++i) {
      values.push_back(ints[i].asInt());
    }
    arrived.push_back(values);
  }
  ASSERT_EQ(arrived.size(), std::size(kExpected));
  // Records are matched by code, so their order of arrival does not matter. The exact count
  // checked above makes sure that no extra record hides among them.
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(e.code);
    bool found = false;
    for (const auto& values : arrived) {
      if (values.size() < 2 || values[0] != e.code) continue;
      found = true;
      EXPECT_EQ(values[1], e.elapsed_ms);
      EXPECT_EQ(std::vector<int32_t>(values.begin() + 2, values.end()),
                e.values);
    }
    EXPECT_TRUE(found);
  }
}

// The password passes through both kinds of creation, a refused join, an accepted one and failed
// exchanges, since each path may write its own log lines.
TEST_F(RoomObjectTest, PasswordNeverReachesTheLog) {
  velk::testing::ProcessLogReader log;
  ASSERT_TRUE(log.started());
  RoomOptions options(kZone);
  options.password = "hunter2";
  IVelkRoom* created = Rooms().CreateRoom(options, VelkString("den"), nullptr);
  ASSERT_NE(created, nullptr);
  IVelkRoom* later =
      Rooms().AsyncCreateRoom(options, VelkString("den"), VelkString(""));
  doubles_.RunAll();
  SignIn(kPlayerB);
  IVelkRoom* room = Open(created->GetRoomId());
  ASSERT_NE(room, nullptr);
  // The wrong password contains the right one, so one search for the shorter text covers both.
  room->AsyncJoinRoom(VelkString("hunter2x"), VelkString(""));
  room->AsyncJoinRoom(VelkString("hunter2"), VelkString(""));
  // The joins are still only queued at this point, so the failures are in place before the first
  // of them runs.
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  room->AsyncJoinRoom(VelkString("hunter2"), VelkString(""));
  doubles_.RunAll();
  const std::string text = log.ReadThrough("room password test done");
  // These two finds show that the log was captured and that the join and the creation did write to
  // it. Without them the check for the password would also pass on an empty text.
  EXPECT_NE(text.find("[Room]DoJoinRoom, req="), std::string::npos);
  EXPECT_NE(text.find("[RoomHelper:CreateRoom]"), std::string::npos);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  room->Release();
  later->Release();
  created->Release();
}

}  // namespace
}  // namespace velk::room_test
