// The room helper against the sandbox backend through the real service
// channel: creating, opening and listing rooms, and the IM channel request.
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_helper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/room/room_test_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_room_im_events.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {
namespace {

// These full method names pick recorded requests out of the backend. The creation and room list
// names also go into the room service switches as second field, next to the result code which that
// call is to be answered with.
constexpr char kCreate[] = "RoomServer.CreateRoom";
constexpr char kAllData[] = "RoomServer.GetRoomAllData";
constexpr char kUserRooms[] = "RoomServer.GetUserRoomList";

using RoomHelperTest = RoomTest;

// Checks the shape only: 36 characters with dashes after the first group of 8 (index 8) and after
// the next 4 (index 13). The length test comes first so that the two index reads stay inside the
// text.
bool IsGuid(const std::string& text) {
  return text.size() == 36 && text[8] == '-' && text[13] == '-';
}

// Name and password are checked independently of each other: the case with an empty name and
// password "p" must send the password field and leave the name field off. An empty text counts as
// not given, so the field is absent rather than present and empty.
TEST_F(RoomHelperTest, CreateRoomSendsOnlyTheGivenTextsAndFillsTheRoom) {
  struct Case {
    const char* name;
    const char* password;
    bool sends_name;
    bool sends_password;
  } const kCases[] = {
      {"den", "hunter2", true, true},
      {"", "", false, false},
      {"x", "p", true, true},
      {"", "p", false, true},
  };
  // Collects the session GUID of each pass. A set drops duplicates, so four cases give size 4 at
  // the end only if no two calls shared a GUID.
  std::set<std::string> guids;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.password);
    // Without this, Sent would also return the requests of the earlier passes and the check for
    // exactly one request would fail from the second pass on.
    backend_->ClearRequests();
    RoomOptions options(kZone);
    options.type = 5;
    options.max_members = 4;
    options.password = c.password;
    // Starts at the opposite of what is expected, so a call that does not write its result fails
    // the check below.
    VelkResult result = kFailure;
    IVelkRoom* room = Rooms().CreateRoom(options, VelkString(c.name), &result);
    ASSERT_EQ(result, kSuccess);
    ASSERT_NE(room, nullptr);

    auto sent = Sent<CreateRoomRequest>(kCreate);
    ASSERT_EQ(sent.size(), 1u);
    const CreateRoomRequest& request = sent[0];
    EXPECT_EQ(request.game_id(), kGame);
    EXPECT_EQ(request.zone_id(), kZone);
    EXPECT_EQ(request.src_velk_id(), kPlayerA);
    EXPECT_EQ(request.room_type(), 5u);
    EXPECT_EQ(request.max_member(), 4u);
    EXPECT_FALSE(request.has_xkq_id());
    EXPECT_EQ(request.has_room_name(), c.sends_name);
    EXPECT_EQ(request.has_room_password(), c.sends_password);
    EXPECT_EQ(request.stamp().credential().userid(), kPlayerA);
    EXPECT_TRUE(IsGuid(request.stamp().session_id().guid()));
    guids.insert(request.stamp().session_id().guid());

    EXPECT_NE(room->GetRoomId(), 0u);
    EXPECT_EQ(room->GetZoneId(), kZone);
    // Creation alone makes the player the owner and the one member, with no join call in between.
    EXPECT_EQ(room->GetOwnerId().id, kPlayerA);
    EXPECT_EQ(room->GetRoomType(), 5);
    EXPECT_EQ(room->GetMaxMembers(), 4u);
    EXPECT_TRUE(room->GetRoomJoinable());
    bool has_password = false;
    EXPECT_EQ(room->GetHasPassword(&has_password), kSuccess);
    // The room object exposes whether there is a password, so the flag has to match the presence
    // of the field in the request.
    EXPECT_EQ(has_password, c.sends_password);
    VelkString name;
    EXPECT_EQ(room->GetRoomName(&name), kSuccess);
    EXPECT_STREQ(name.c_str(), c.name);
    ASSERT_EQ(room->GetNumOfMembers(), 1u);
    EXPECT_EQ(room->GetMemberByIndex(0).id, kPlayerA);
    room->Release();
  }
  EXPECT_EQ(guids.size(), std::size(kCases));  // a fresh GUID every call
  // Every room made went into the player's friend metadata.
  EXPECT_EQ(doubles_.metadata.size(), std::size(kCases));
  // A created room was never asked to join: releasing it sends no leave.
  EXPECT_EQ(SentCount("RoomServer.LeaveRoom"), 0u);
}

// The `calls` column splits the cases in two: 0 for refusals decided locally before anything is
// sent, 1 for those the server answers. "offline before the limit" has two faults at once and
// expects 8, which fixes the order: the offline check comes ahead of the member limit.
TEST_F(RoomHelperTest, CreateRoomRefusalsMakeNoRoom) {
  struct Case {
    const char* name;
    uint32_t max_members;
    bool offline;
    uint64_t player;
    uint32_t server_code;  // 0: the backend answers for itself
    VelkResult expected;
    size_t calls;
  } const kCases[] = {
      {"no member limit", 0, false, kPlayerA, 0, kErrorInvalidParam, 0},
      {"offline", 2, true, kPlayerA, 0, static_cast<VelkResult>(8), 0},
      {"offline before the limit", 0, true, kPlayerA, 0,
       static_cast<VelkResult>(8), 0},
      {"no player", 2, false, 0, 0, kErrorInvalidParam, 0},
      {"room full", 2, false, kPlayerA, 2040010, kErrorRoomServerRoomFull, 1},
      {"unlisted code", 2, false, kPlayerA, 2040000, kFailure, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    backend_->ClearRequests();
    doubles_.offline = c.offline;
    // The player id lives in the shared CommonInfo, not in the helper, so it outlasts a pass. Each
    // case writes its own, and the last one puts kPlayerA back.
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, c.player);
    backend_->SetRoomServiceSwitches({c.server_code, kCreate});
    RoomOptions options(kZone);
    options.max_members = c.max_members;
    VelkResult result = kSuccess;
    EXPECT_EQ(Rooms().CreateRoom(options, VelkString("r"), &result), nullptr);
    // 2040010 has its own VelkResult, while 2040000 has none and falls back to kFailure.
    EXPECT_EQ(result, c.expected);
    // Counted before the second call below, which would send another request in the server cases.
    EXPECT_EQ(SentCount(kCreate), c.calls);
    // A null result pointer is allowed.
    backend_->SetRoomServiceSwitches({c.server_code, kCreate});
    // Without a result pointer the null return is the one sign of the refusal.
    EXPECT_EQ(Rooms().CreateRoom(options, VelkString("r"), nullptr), nullptr);
    backend_->SetRoomServiceSwitches({});
  }
  doubles_.offline = false;
  // A room that was not made must not show up in the friend metadata.
  EXPECT_TRUE(doubles_.metadata.empty());
}

TEST_F(RoomHelperTest, FailedCreationExchangeGivesFailure) {
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  VelkResult result = kSuccess;
  EXPECT_EQ(Rooms().CreateRoom(RoomOptions(kZone), VelkString(""), &result),
            nullptr);
  EXPECT_EQ(result, kFailure);
}

// The asynchronous creation has two phases. The call itself hands out an object whose room id is
// still 0, and the posted task later sends the request, fills that same object and fires
// CreateRoomInfo.
TEST_F(RoomHelperTest, AsyncCreateRoomAnswersAtOnceAndFillsInTheTask) {
  RoomOptions options(kZone);
  options.max_members = 3;
  options.password = "p";
  IVelkRoom* room =
      Rooms().AsyncCreateRoom(options, VelkString("den"), VelkString("ud"));
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->GetRoomId(), 0u);  // nothing sent yet
  EXPECT_EQ(SentCount(kCreate), 0u);
  // Runs the posted creation task. The checks above it belong to the time before the exchange,
  // those below to the time after it.
  doubles_.RunAll();

  auto created = events_.All<velk_event::CreateRoomInfo>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].result, kSuccess);
  EXPECT_STREQ(created[0].user_data.c_str(), "ud");
  EXPECT_EQ(created[0].zone_id, kZone);
  EXPECT_EQ(created[0].velk_id.id, kPlayerA);
  EXPECT_EQ(created[0].game_id.id, kGame);
  EXPECT_NE(created[0].room_id, 0u);
  // The handle given out earlier and the event must name the same room, because the game may use
  // either one.
  EXPECT_EQ(room->GetRoomId(), created[0].room_id);
  EXPECT_EQ(room->GetOwnerId().id, kPlayerA);
  EXPECT_EQ(room->GetMaxMembers(), 3u);
  bool has_password = false;
  room->GetHasPassword(&has_password);
  EXPECT_TRUE(has_password);
  // The flag in each pair tells whether the player is in the room, so a creation records the new
  // room id with true.
  EXPECT_EQ(
      doubles_.metadata,
      (std::vector<std::pair<uint64_t, bool>>{{created[0].room_id, true}}));
  room->Release();
}

// The game may release the handle before the creation task ran: the task
// still fills a live object and reports the room.
TEST_F(RoomHelperTest, AsyncCreateRoomReleasedEarlyStillReports) {
  IVelkRoom* room = Rooms().AsyncCreateRoom(RoomOptions(kZone), VelkString(""),
                                            VelkString("early"));
  ASSERT_NE(room, nullptr);
  room->Release();
  doubles_.RunAll();
  auto created = events_.All<velk_event::CreateRoomInfo>();
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].result, kSuccess);
}

// These refusals are decided inside the call: the game gets a null handle, and neither a task nor
// an event follows. Refusals that come from the server take the other path, tested next.
TEST_F(RoomHelperTest, AsyncCreateRoomRefusals) {
  struct Case {
    const char* name;
    uint32_t max_members;
    bool offline;
    uint64_t player;
  } const kCases[] = {
      {"offline", 2, true, kPlayerA},
      {"no player", 2, false, 0},
      {"no member limit", 0, false, kPlayerA},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    doubles_.offline = c.offline;
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, c.player);
    RoomOptions options(kZone);
    options.max_members = c.max_members;
    EXPECT_EQ(Rooms().AsyncCreateRoom(options, VelkString(""), VelkString("")),
              nullptr);
    EXPECT_EQ(doubles_.PostedCount(), 0u);
  }
  doubles_.offline = false;
  EXPECT_EQ(events_.Count<velk_event::CreateRoomInfo>(), 0u);
}

// By the time the server refuses, the game already holds a handle, so null can no longer tell it.
// The failure arrives in the event with room id 0, and the handle still has to be released.
TEST_F(RoomHelperTest, AsyncCreateRoomReportsRefusalAndFailure) {
  struct Case {
    const char* name;
    uint32_t server_code;
    bool fail_exchange;
    VelkResult expected;
  } const kCases[] = {
      {"room full", 2040010, false, kErrorRoomServerRoomFull},
      {"failed exchange", 0, true, kFailure},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // With code 0 the backend answers for itself, so in the second case the failure comes from the
    // exchange alone.
    backend_->SetRoomServiceSwitches({c.server_code, kCreate});
    if (c.fail_exchange) {
      backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
    }
    IVelkRoom* room = Rooms().AsyncCreateRoom(RoomOptions(kZone),
                                              VelkString(""), VelkString(""));
    ASSERT_NE(room, nullptr);
    doubles_.RunAll();
    auto created = events_.All<velk_event::CreateRoomInfo>();
    ASSERT_FALSE(created.empty());
    // Events pile up over the passes, so the last one is the one that belongs to this case.
    EXPECT_EQ(created.back().result, c.expected);
    EXPECT_EQ(created.back().room_id, 0u);
    room->Release();
  }
  backend_->SetRoomServiceSwitches({});
  EXPECT_TRUE(doubles_.metadata.empty());
}

// Team voice follows the options for both ways of creating a room: the
// channel opens once the creator's join is counted.
TEST_F(RoomHelperTest, TeamVoiceFollowsTheOptionsOfBothCreations) {
  struct Case {
    const char* name;
    bool async;
    bool voice;
  } const kCases[] = {
      {"sync, voice", false, true},
      {"sync, no voice", false, false},
      {"async, voice", true, true},
      {"async, no voice", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The list of opened channels is shared by the cases. A leftover "den" would make a case
    // without voice look as if it had opened one.
    doubles_.voice_opened.clear();
    RoomOptions options(kZone);
    options.enable_team_voice = c.voice;
    IVelkRoom* room =
        c.async ? Rooms().AsyncCreateRoom(options, VelkString("den"),
                                          VelkString(""))
                : Rooms().CreateRoom(options, VelkString("den"), nullptr);
    ASSERT_NE(room, nullptr);
    // For the asynchronous cases this run creates the room. The join below needs the id that this
    // brings, and the voice channel is not opened while the room id is 0.
    doubles_.RunAll();
    // The creator is in the room already: the service answers 2040012,
    // which counts as joined.
    room->AsyncJoinRoom(VelkString(""), VelkString(""));
    doubles_.RunAll();
    EXPECT_EQ(events_.All<velk_event::JoinRoomInfo>().back().result,
              kErrorRoomServerUserAlreadyInRoom);
    // The channel is opened under the room's name, hence "den" and not an id.
    EXPECT_EQ(doubles_.voice_opened, c.voice ? std::vector<std::string>{"den"}
                                             : std::vector<std::string>{});
    room->Release();
    // A release after a join request queues a leave. It has to run here, or it would still be
    // pending when the next case starts.
    doubles_.RunAll();
  }
}

TEST_F(RoomHelperTest, OpenRoomFillsTheRoomFromTheService) {
  // The seed has a password and is not joinable, yet opening succeeds without giving a password:
  // opening reads the room's data and is not a join.
  sandbox::SeededRoom seed;
  seed.game_id = kGame;
  seed.zone_id = kZone;
  seed.owner = kPlayerB;
  seed.members = {kPlayerB, kPlayerA};
  seed.max_members = 6;
  seed.type = 9;
  seed.name = "hall";
  seed.password = "p";
  seed.joinable = false;
  // Uses the upper 32 bits too. Cut to 32 bits, the id would read back as 0x777, so this value
  // shows that all 64 bits survive.
  seed.game_server_id = 0x0100000000000777ull;
  seed.values = {{"map", "dust"}};
  const uint64_t room_id = backend_->SeedRoom(seed);

  VelkResult result = kFailure;
  IVelkRoom* room = Rooms().OpenRoom(VelkID(kZone), VelkID(room_id), &result);
  ASSERT_EQ(result, kSuccess);
  ASSERT_NE(room, nullptr);
  EXPECT_EQ(room->GetRoomId(), room_id);
  EXPECT_EQ(room->GetZoneId(), kZone);
  EXPECT_EQ(room->GetOwnerId().id, kPlayerB);
  EXPECT_EQ(room->GetMaxMembers(), 6u);
  EXPECT_EQ(room->GetRoomType(), 9);
  EXPECT_FALSE(room->GetRoomJoinable());
  VelkString name;
  room->GetRoomName(&name);
  EXPECT_STREQ(name.c_str(), "hall");
  ASSERT_EQ(room->GetNumOfMembers(), 2u);
  // Members keep the order of the service's list: the owner, seeded first, is at index 0.
  EXPECT_EQ(room->GetMemberByIndex(0).id, kPlayerB);
  EXPECT_EQ(room->GetMemberByIndex(1).id, kPlayerA);
  // The service's game server is kept as it stands, though the player does
  // not own the room, and nothing is sent to set it again.
  uint64_t game_server = 0;
  EXPECT_TRUE(room->GetGameServerID(&game_server));
  EXPECT_EQ(game_server, 0x0100000000000777ull);
  EXPECT_EQ(SentCount("RoomServer.SetRoomGameServer"), 0u);
  // The player is a member: the room goes into the friend metadata.
  EXPECT_EQ(doubles_.metadata,
            (std::vector<std::pair<uint64_t, bool>>{{room_id, true}}));

  auto sent = Sent<GetRoomAllDataRequest>(kAllData);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].game_id(), kGame);
  EXPECT_EQ(sent[0].zone_id(), kZone);
  EXPECT_EQ(sent[0].room_id(), room_id);

  // Opening again gives a second, independent object.
  IVelkRoom* again = Open(room_id);
  // Each opening makes a new object with its own handle, so both have to be released.
  EXPECT_NE(again, room);
  again->Release();
  room->Release();
}

// Separates owning a room from being in it. The metadata entry follows the member list, so an
// owner who is not a member gets none.
TEST_F(RoomHelperTest, OpenRoomOfAnOwnerKeepsTheGameServerWithoutSending) {
  sandbox::SeededRoom seed;
  seed.game_id = kGame;
  seed.zone_id = kZone;
  seed.owner = kPlayerA;
  seed.members = {kPlayerB};  // the player owns it but is not in it
  seed.game_server_id = 42;
  const uint64_t room_id = backend_->SeedRoom(seed);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  uint64_t game_server = 0;
  room->GetGameServerID(&game_server);
  EXPECT_EQ(game_server, 42u);
  EXPECT_EQ(SentCount("RoomServer.SetRoomGameServer"), 0u);
  EXPECT_TRUE(doubles_.metadata.empty());  // not a member
  room->Release();
}

// Here the ids are checked before the offline state: "zone 0 offline" expects kErrorInvalidParam,
// not 8. That is the reverse of creating a room. A failed exchange also has its own result here,
// kErrorRoomInvokeFailed, where creation gives kFailure.
TEST_F(RoomHelperTest, OpenRoomRefusals) {
  const uint64_t room_id = SeedRoom();
  struct Case {
    const char* name;
    uint64_t zone;
    uint64_t room;
    bool offline;
    bool fail_exchange;
    VelkResult expected;
    size_t calls;
  } const kCases[] = {
      {"zone 0", 0, room_id, false, false, kErrorInvalidParam, 0},
      {"room 0", kZone, 0, false, false, kErrorInvalidParam, 0},
      {"zone 0 offline", 0, room_id, true, false, kErrorInvalidParam, 0},
      {"offline", kZone, room_id, true, false, static_cast<VelkResult>(8), 0},
      {"unknown room", kZone, room_id + 100, false, false,
       kErrorRoomServerRoomNotExist, 1},
      {"failed exchange", kZone, room_id, false, true, kErrorRoomInvokeFailed,
       1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    backend_->ClearRequests();
    doubles_.offline = c.offline;
    if (c.fail_exchange) {
      backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
    }
    VelkResult result = kSuccess;
    EXPECT_EQ(Rooms().OpenRoom(VelkID(c.zone), VelkID(c.room), &result),
              nullptr);
    EXPECT_EQ(result, c.expected);
    // Counts raw posts by their path. The comparison below asks only whether something was posted,
    // so `calls` works as a yes or no and the exact number of posts in the failing case does not
    // matter.
    size_t posts = 0;
    for (const auto& request : backend_->Requests()) {
      posts += request.path.find(kAllData) != std::string::npos;
    }
    EXPECT_EQ(posts > 0, c.calls > 0);
  }
  doubles_.offline = false;
  // Opening reports no QoS record.
  EXPECT_TRUE(doubles_.Qos().empty());
}

// Three rooms are seeded: one of kPlayerB's with kPlayerA as a member, one of kPlayerA's own, and
// one without kPlayerA. The list must hold the first two, so membership decides and not ownership.
TEST_F(RoomHelperTest, UserRoomListCarriesEveryRoomOfThePlayer) {
  sandbox::SeededRoom seed;
  seed.game_id = kGame;
  seed.zone_id = kZone;
  seed.owner = kPlayerB;
  seed.members = {kPlayerB, kPlayerA};
  seed.type = 4;
  seed.game_server_id = 77;
  seed.name = "hall";
  seed.values = {{"map", "dust"}};
  const uint64_t hall = backend_->SeedRoom(seed);
  SeedRoom();                 // kPlayerA's own
  // Reuses the first seed with another member list, so this room differs from the hall in its
  // members alone.
  seed.members = {kPlayerB};  // not the player's
  backend_->SeedRoom(seed);

  ASSERT_EQ(Rooms().AsyncGetUserRoomList(VelkString("mine")), kSuccess);
  doubles_.RunAll();
  auto lists = events_.All<velk_event::UserRoomListInfo>();
  ASSERT_EQ(lists.size(), 1u);
  const auto& list = lists[0];
  EXPECT_EQ(list.result, kSuccess);
  EXPECT_STREQ(list.user_data.c_str(), "mine");
  EXPECT_EQ(list.velk_id.id, kPlayerA);
  EXPECT_EQ(list.game_id.id, kGame);
  ASSERT_EQ(list.room_info.size(), 2u);
  const RoomInfo& first = list.room_info.Item(0);
  EXPECT_EQ(first.room_id, hall);
  EXPECT_EQ(first.owner_id.id, kPlayerB);
  EXPECT_EQ(first.current_members, 2u);
  EXPECT_EQ(first.type, 4);
  EXPECT_EQ(first.game_server_velk_id, 77u);
  ASSERT_EQ(first.room_kvs.size(), 1u);
  EXPECT_STREQ(first.room_kvs.Item(0).value.c_str(), "dust");

  auto qos = doubles_.Qos();
  // One list request reports one QoS record, while opening a room reports none.
  ASSERT_EQ(qos.size(), 1u);
  EXPECT_EQ(qos[0].qos_id, 15063);
  EXPECT_EQ(qos[0].int_values, (std::vector<int32_t>{10, kElapsedMs, 0}));
}

TEST_F(RoomHelperTest, UserRoomListOutcomes) {
  SeedRoom();
  struct Case {
    const char* name;
    // The faults come from two different backend mechanisms, switches and failed exchanges, so
    // each case brings a function that sets up its own.
    std::function<void(sandbox::SandboxBackend&)> arrange;
    VelkResult expected;
    uint32_t rooms;
  } const kCases[] = {
      // The echoed stamp's credential lacks its required `userid`: the
      // reply is still well formed and carries its result.
      {"echoed stamp without userid",
       [](sandbox::SandboxBackend& b) {
         sandbox::RoomServiceSwitches s;
         s.stamp_without_userid = true;
         b.SetRoomServiceSwitches(s);
       },
       kSuccess, 1},
      {"refused",
       [](sandbox::SandboxBackend& b) {
         b.SetRoomServiceSwitches({2040009, kUserRooms});
       },
       kErrorRoomServerQueryResultEmpty, 0},
      {"failed exchange",
       [](sandbox::SandboxBackend& b) {
         b.FailNext(sandbox::BackendFailure::kStatus502, 3);
       },
       kFailure, 0},
      {"reply without result",
       [](sandbox::SandboxBackend& b) {
         // A reply that arrives but lacks its result must not pass for success with an empty list.
         b.FailNext(sandbox::BackendFailure::kNoResult, 3);
       },
       kFailure, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange(*backend_);
    // The return value says just that the query was posted, so it is kSuccess even where the
    // exchange later fails. The real outcome is in the event.
    ASSERT_EQ(Rooms().AsyncGetUserRoomList(VelkString("")), kSuccess);
    doubles_.RunAll();
    auto lists = events_.All<velk_event::UserRoomListInfo>();
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back().result, c.expected);
    EXPECT_EQ(lists.back().room_info.size(), c.rooms);
    backend_->SetRoomServiceSwitches({});
  }
}

// The missing player is checked before the offline state, since both together give kFailure and
// not 8. A missing player is kFailure here, where creating a room answers kErrorInvalidParam.
TEST_F(RoomHelperTest, UserRoomListRefusalsPostNothing) {
  struct Case {
    const char* name;
    uint64_t player;
    bool offline;
    VelkResult expected;
  } const kCases[] = {
      {"no player", 0, false, kFailure},
      {"no player, offline", 0, true, kFailure},
      {"offline", kPlayerA, true, static_cast<VelkResult>(8)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommonInfo::Instance().SetLongValue(common_info_key::kVelkId, c.player);
    doubles_.offline = c.offline;
    EXPECT_EQ(Rooms().AsyncGetUserRoomList(VelkString("")), c.expected);
    EXPECT_EQ(doubles_.PostedCount(), 0u);
  }
  doubles_.offline = false;
}

TEST_F(RoomHelperTest, CurrentZoneIsTheGamesOwn) {
  Rooms().set_current_zone_id(VelkID(12));
  EXPECT_EQ(Rooms().get_current_zone_id().id, 12u);
  // The helper outlives the test, so the zone goes back to 0 and 12 does not leak into later
  // tests.
  Rooms().set_current_zone_id(VelkID(0));
}

// The IM channel is asked for while it is neither being created nor
// enabled; a disabled channel (for this game) is asked for again.
TEST_F(RoomHelperTest, ImChannelIsAskedForUntilEnabled) {
  // Instance is itself the call that may ask for the channel, so a request can go out already
  // here. It does not disturb the counts, because each step measures from its own starting value.
  RoomHelper& helper = RoomHelper::Instance();
  // Hands the state change straight to the helper's event handler, with no task or event queue in
  // between, so it has taken effect when the lambda returns.
  auto state = [&](uint64_t game, uint32_t s) {
    velk_event::VelkUpdateIMChannelState update;
    update.channel_game_id = game;
    update.state = s;
    helper.OnVelkEvent(kVelkEventUpdateIMChannelState, &update);
  };
  state(kGame, 0);  // whatever earlier tests left: idle
  // The steps form one sequence: each starts from the state the one before left, so their order
  // matters. "being created asks nothing", for example, holds because the first step has just sent
  // a request.
  struct Step {
    const char* name;
    std::function<void()> before;
    int requests;  // by the next Instance call
  } const kSteps[] = {
      {"idle asks", [] {}, 1},
      {"being created asks nothing", [] {}, 0},
      {"enabled asks nothing", [&] { state(kGame, 1); }, 0},
      {"another game's state changes nothing", [&] { state(kGame + 1, 0); }, 0},
      {"other state keeps it enabled", [&] { state(kGame, 7); }, 0},
      {"disabled asks again", [&] { state(kGame, 0); }, 1},
      {"a refused request",
       [&] {
         // The attempt is counted although it is refused, but it must not leave the helper waiting
         // for a channel. The next step shows this: it asks again without any state event in
         // between.
         state(kGame, 0);
         doubles_.im_channel_sends = false;
       },
       1},
      {"is tried again", [&] { doubles_.im_channel_sends = true; }, 1},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.name);
    s.before();
    // Read after `before` has run, so that the difference covers the single Instance call below.
    const int before = doubles_.im_channel_requests;
    RoomHelper::Instance();
    EXPECT_EQ(doubles_.im_channel_requests - before, s.requests);
  }
}

}  // namespace
}  // namespace velk::room_test
