// Room data and member data of the room object against the sandbox backend
// through the real service channel: the refusals that send nothing, the
// single setters and the local copy, the batch events and the full reload.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_sdk_game/room/room_call.h"
#include "sdk/modules/velk_sdk_game/room/room_data_test_support.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room.h"
#include "sdk/modules/velk_sdk_game/room/velk_matchmaking_room_impl.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk::room_test {
namespace {

using RoomMetadataTest = RoomDataTest;

// Owner A and member B; every refusal answers at once, posts nothing and
// reaches no server.
TEST_F(RoomMetadataTest, RefusalsAnswerAtOnceAndSendNothing) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* as_a = Open(room_id);
  // No sign-in precedes the first Open, so as_a belongs to A, the player the fixture starts with.
  // B has to be signed in before the second Open for as_b to be B's object.
  SignIn(kPlayerB);
  IVelkRoom* as_b = Open(room_id);
  ASSERT_NE(as_a, nullptr);
  ASSERT_NE(as_b, nullptr);
  const VelkString ud("ud");
  const VelkID a(kPlayerA), b(kPlayerB), none(0);

  // The expected int has two meanings. For the Async calls it is the result code: 1 where the
  // caller or the asked member is wrong, 2 where the pairs, keys or written member are. For the
  // sync setters it is a bool, so 0 means refused.
  struct Case {
    const char* name;
    // Picks both the signed-in player and the object the call goes to, so the two always match.
    uint64_t player;
    std::function<int(IVelkRoom*)> call;  // the answer, as an int
    int expected;
  } const kCases[] = {
      {"set room data, not owner", kPlayerB,
       [&](IVelkRoom* r) { return r->AsyncSetRoomMetadata(ManyPairs(1), ud); },
       1},
      {"set room data, no pairs", kPlayerA,
       [&](IVelkRoom* r) { return r->AsyncSetRoomMetadata(ManyPairs(0), ud); },
       2},
      {"set room data, 51 pairs", kPlayerA,
       [&](IVelkRoom* r) { return r->AsyncSetRoomMetadata(ManyPairs(51), ud); },
       2},
      {"set room data, reserved key", kPlayerA,
       [&](IVelkRoom* r) {
         // One reserved key refuses the whole batch, even behind a good one. The prefix is matched
         // without regard to case, so "VeLk_x" counts as reserved.
         return r->AsyncSetRoomMetadata(Pairs({{"ok", "1"}, {"VeLk_x", "2"}}),
                                        ud);
       },
       2},
      {"clear, not owner", kPlayerB,
       [&](IVelkRoom* r) { return r->AsyncClearRoomMetadata(ManyKeys(1), ud); },
       1},
      {"clear, no keys", kPlayerA,
       [&](IVelkRoom* r) { return r->AsyncClearRoomMetadata(ManyKeys(0), ud); },
       2},
      {"clear, 51 keys", kPlayerA,
       [&](IVelkRoom* r) {
         // 51 is one above the limit; 50 keys are accepted further down.
         return r->AsyncClearRoomMetadata(ManyKeys(51), ud);
       },
       2},
      {"get room data, no keys", kPlayerB,
       [&](IVelkRoom* r) { return r->AsyncGetRoomMetadata(ManyKeys(0), ud); },
       2},
      {"get room data, 51 keys", kPlayerB,
       [&](IVelkRoom* r) { return r->AsyncGetRoomMetadata(ManyKeys(51), ud); },
       2},
      {"get member data, member 0", kPlayerA,
       [&](IVelkRoom* r) {
         // Reading member 0 answers 1, while writing member 0 below answers 2.
         return r->AsyncGetMemberMetadata(none, ManyKeys(1), ud);
       },
       1},
      {"get member data, 51 keys", kPlayerA,
       [&](IVelkRoom* r) {
         return r->AsyncGetMemberMetadata(b, ManyKeys(51), ud);
       },
       2},
      {"set member data, member 0", kPlayerA,
       [&](IVelkRoom* r) {
         return r->AsyncSetMemberMetadata(none, ManyPairs(1), ud);
       },
       2},
      {"set member data, another's, not owner", kPlayerB,
       [&](IVelkRoom* r) {
         // B may write B's own data but not A's, so the count of pairs, which is fine here, does
         // not matter.
         return r->AsyncSetMemberMetadata(a, ManyPairs(1), ud);
       },
       1},
      {"set member data, own, no pairs", kPlayerB,
       [&](IVelkRoom* r) {
         // B writes B's own data, so permission is no obstacle and the empty batch alone causes
         // the 2.
         return r->AsyncSetMemberMetadata(b, ManyPairs(0), ud);
       },
       2},
      {"set member data, own, 51 pairs", kPlayerB,
       [&](IVelkRoom* r) {
         return r->AsyncSetMemberMetadata(b, ManyPairs(51), ud);
       },
       2},
      {"set member data, reserved key", kPlayerB,
       [&](IVelkRoom* r) {
         // There is no underscore in "velkscore": the four letters at the start are enough to
         // reserve a key.
         return r->AsyncSetMemberMetadata(b, Pairs({{"velkscore", "9"}}), ud);
       },
       2},
      {"sync room data, not owner", kPlayerB,
       [&](IVelkRoom* r) {
         return static_cast<int>(
             r->SetRoomMetadata(VelkString("k"), VelkString("v")));
       },
       0},
      {"sync room data, reserved key in mixed case", kPlayerA,
       [&](IVelkRoom* r) {
         // The single setter applies the same case-blind prefix rule as the batch, but can only
         // say false.
         return static_cast<int>(
             r->SetRoomMetadata(VelkString("vElK_map"), VelkString("v")));
       },
       0},
      {"sync member data, another's, by the owner", kPlayerA,
       [&](IVelkRoom* r) {
         // Being the owner does not help with the single setter, which takes the caller's own
         // data. The batch form further down does let A write B's data.
         return static_cast<int>(
             r->SetMemberMetadata(b, VelkString("k"), VelkString("v")));
       },
       0},
      {"sync member data, reserved key", kPlayerB,
       [&](IVelkRoom* r) {
         // The bare prefix with nothing after it is reserved too.
         return static_cast<int>(
             r->SetMemberMetadata(b, VelkString("VELK"), VelkString("v")));
       },
       0},
  };
  // Taken after both Opens, so that whatever they sent to the backend is not counted against the
  // refusals.
  const size_t calls_before = backend_->Calls().size();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SignIn(c.player);
    EXPECT_EQ(c.call(c.player == kPlayerA ? as_a : as_b), c.expected);
    // Checked inside the loop, while the trace still names the case, so a refusal that posts a
    // task is pinned to its row.
    EXPECT_EQ(doubles_.PostedCount(), 0u);
  }
  // The sync setters make their exchange inside the call and would not show up as posted tasks.
  // The backend's own call count is what proves that they sent nothing either.
  EXPECT_EQ(backend_->Calls().size(), calls_before);

  // The limits themselves are allowed, and an owner may write a member's
  // batch; these post.
  SignIn(kPlayerA);
  // Exactly 50 pairs pass where 51 were refused, which fixes the limit as inclusive.
  EXPECT_EQ(as_a->AsyncSetRoomMetadata(ManyPairs(50), ud), kSuccess);
  EXPECT_EQ(as_a->AsyncGetRoomMetadata(ManyKeys(50), ud), kSuccess);
  EXPECT_EQ(as_a->AsyncSetMemberMetadata(b, ManyPairs(1), ud), kSuccess);
  EXPECT_EQ(as_a->AsyncGetAllRoomData(ud), kSuccess);
  // One task for each of the four calls above, counted before any of them runs.
  EXPECT_EQ(doubles_.PostedCount(), 4u);
  // The tasks run while both objects are still held; the releases come after.
  doubles_.RunAll();
  as_a->Release();
  as_b->Release();
}

TEST_F(RoomMetadataTest, SyncRoomSetterChangesTheLocalCopyOnlyOnSuccess) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  VelkString value("untouched");

  // A failed exchange and a refusal change nothing.
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  // The setter reports the failed exchange itself, without RunAll. The first setter expected to
  // succeed below needs both this failure and the refusal that follows to be used up by then.
  EXPECT_FALSE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  backend_->SetRoomServiceSwitches({2040018, "RoomServer.SetRoomData"});
  EXPECT_FALSE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  // A key that is not found answers false and leaves the out value as it was, which is why the
  // string starts with a marker.
  EXPECT_FALSE(room->GetRoomMetadata(VelkString("map"), &value));
  EXPECT_STREQ(value.c_str(), "untouched");

  // A new key is appended; a present one replaced in place.
  EXPECT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  EXPECT_TRUE(room->SetRoomMetadata(VelkString("mode"), VelkString("ctf")));
  EXPECT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("nuke")));
  // Read before any reload, so "nuke" can only have come from the setter's own change to the local
  // copy.
  ASSERT_TRUE(room->GetRoomMetadata(VelkString("map"), &value));
  EXPECT_STREQ(value.c_str(), "nuke");
  room->AsyncGetAllRoomData(VelkString(""));
  doubles_.RunAll();
  const auto all = data_events_.One<velk_event::RoomAllData>();
  // The size is checked apart from the map because AsMap would hide a duplicate key: had "map"
  // been appended twice, the list would hold 3 pairs and the map still 2.
  EXPECT_EQ(all.room_info.room_kvs.size(), 2u);
  EXPECT_EQ(
      AsMap(all.room_info.room_kvs),
      (std::map<std::string, std::string>{{"map", "nuke"}, {"mode", "ctf"}}));

  // Several requests were sent by now; the last is the one that replaced "dust" with "nuke".
  const auto sent = Sent<SetRoomDataRequest>("RoomServer.SetRoomData").back();
  EXPECT_EQ(sent.game_id(), kGame);
  EXPECT_EQ(sent.zone_id(), kZone);
  EXPECT_EQ(sent.room_id(), room_id);
  EXPECT_EQ(sent.room_key(), "map");
  EXPECT_EQ(sent.room_value(), "nuke");
  EXPECT_EQ(sent.stamp().credential().userid(), kPlayerA);
  // The single setter leaves this field unset rather than sending false.
  EXPECT_FALSE(sent.has_need_broadcast());

  // Keys are exact bytes.
  value = "untouched";
  // Lookup differs from the reserved-prefix check, which ignores case: neither another case nor a
  // trailing space finds "map".
  EXPECT_FALSE(room->GetRoomMetadata(VelkString("MAP"), &value));
  EXPECT_FALSE(room->GetRoomMetadata(VelkString("map "), &value));
  EXPECT_STREQ(value.c_str(), "untouched");
  // The key is present, so the null out pointer alone makes this false.
  EXPECT_FALSE(room->GetRoomMetadata(VelkString("map"), nullptr));
  room->Release();
}

TEST_F(RoomMetadataTest, SyncMemberSetterStoresOwnDataInTheMemberList) {
  // B is a plain member here, which shows that writing one's own data needs no ownership.
  const uint64_t room_id = SeedRoom({kPlayerB});
  SignIn(kPlayerB);
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  const VelkID b(kPlayerB);
  VelkString value("untouched");

  backend_->SetRoomServiceSwitches({2040021, "RoomServer.SetRoomMemberData"});
  EXPECT_FALSE(
      room->SetMemberMetadata(b, VelkString("hat"), VelkString("red")));
  // The refused write left nothing behind: the key is still absent from B's entry.
  EXPECT_FALSE(room->GetMemberMetadata(b, VelkString("hat"), &value));

  EXPECT_TRUE(room->SetMemberMetadata(b, VelkString("hat"), VelkString("red")));
  EXPECT_TRUE(
      room->SetMemberMetadata(b, VelkString("hat"), VelkString("blue")));
  ASSERT_TRUE(room->GetMemberMetadata(b, VelkString("hat"), &value));
  EXPECT_STREQ(value.c_str(), "blue");
  // Data is kept per member, so B's "hat" is not found under A.
  EXPECT_FALSE(
      room->GetMemberMetadata(VelkID(kPlayerA), VelkString("hat"), &value));
  EXPECT_FALSE(room->GetMemberMetadata(b, VelkString("hat"), nullptr));

  // The member-list reload brings what the service holds.
  room->AsyncGetRoomMembers(VelkString(""));
  // The reload is only posted by the call above; the member list is not refreshed until this runs
  // it.
  doubles_.RunAll();
  ASSERT_TRUE(room->GetMemberMetadata(b, VelkString("hat"), &value));
  EXPECT_STREQ(value.c_str(), "blue");
  const auto sent =
      Sent<SetRoomMemberDataRequest>("RoomServer.SetRoomMemberData").back();
  // The request names the member being written, and the credential names the caller. Here both are
  // B, as the single setter requires.
  EXPECT_EQ(sent.member_velk_id(), kPlayerB);
  EXPECT_EQ(sent.stamp().credential().userid(), kPlayerB);
  room->Release();
}

// The batch events carry the room, the ids and the user data; the local copy
// does not change through them.
TEST_F(RoomMetadataTest, BatchesFireTheirEvents) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  const VelkID b(kPlayerB);

  // kSuccess here means only that the batch was accepted and posted. The outcome of the exchange
  // arrives in the event, with the user data "s" handed back.
  ASSERT_EQ(room->AsyncSetRoomMetadata(
                Pairs({{"map", "dust"}, {"mode", "ctf"}}), VelkString("s")),
            kSuccess);
  doubles_.RunAll();
  const auto set = data_events_.One<velk_event::SetRoomMetadataInfo>();
  EXPECT_EQ(set.result, kSuccess);
  EXPECT_EQ(set.room_id, room_id);
  EXPECT_EQ(set.velk_id.id, kPlayerA);
  EXPECT_EQ(set.game_id.id, kGame);
  EXPECT_STREQ(set.user_data.c_str(), "s");
  VelkString value;
  // The service has stored "map" by now, yet the local copy lacks it, unlike after the single
  // setter. A full reload is what brings it in.
  EXPECT_FALSE(room->GetRoomMetadata(VelkString("map"), &value));
  const auto batch =
      Sent<BatchSetRoomDataRequest>("RoomServer.BatchSetRoomData").back();
  // Pairs are sent in the order given, so index 1 is "mode", and each entry carries the room id
  // itself.
  ASSERT_EQ(batch.batch_value_size(), 2);
  EXPECT_EQ(batch.batch_value(1).room_key(), "mode");
  EXPECT_EQ(batch.batch_value(1).room_id(), room_id);
  // The batch goes out without a credential in its stamp, while the single setter sends one with
  // the player's id.
  EXPECT_FALSE(batch.stamp().has_credential());

  // A key the service does not hold is no error: the result is still success and "absent" is
  // simply missing from the pairs.
  room->AsyncGetRoomMetadata(Keys({"map", "absent"}), VelkString("g"));
  doubles_.RunAll();
  const auto got = data_events_.One<velk_event::GetRoomMetadataInfo>();
  EXPECT_EQ(got.result, kSuccess);
  EXPECT_EQ(got.room_id, room_id);
  EXPECT_EQ(AsMap(got.key_value),
            (std::map<std::string, std::string>{{"map", "dust"}}));

  room->AsyncClearRoomMetadata(Keys({"map"}), VelkString("c"));
  doubles_.RunAll();
  const auto cleared = data_events_.One<velk_event::ClearRoomMetadataInfo>();
  EXPECT_EQ(cleared.result, kSuccess);
  EXPECT_EQ(cleared.room_id, room_id);
  // Unlike the event for setting, the one for clearing leaves the player and game ids at 0, even
  // on success.
  EXPECT_EQ(cleared.velk_id.id, 0u);
  EXPECT_EQ(cleared.game_id.id, 0u);
  EXPECT_STREQ(cleared.user_data.c_str(), "c");

  // The owner writes a member's batch; anyone reads it.
  room->AsyncSetMemberMetadata(b, Pairs({{"team", "red"}}), VelkString("m"));
  doubles_.RunAll();
  const auto member_set = data_events_.One<velk_event::SetMemberMetadataInfo>();
  EXPECT_EQ(member_set.result, kSuccess);
  EXPECT_EQ(member_set.room_id, room_id);
  // member_id is whose data was written, B, and velk_id is who wrote it, A.
  EXPECT_EQ(member_set.member_id, kPlayerB);
  EXPECT_EQ(member_set.velk_id.id, kPlayerA);
  room->AsyncGetMemberMetadata(b, Keys({"team"}), VelkString("n"));
  doubles_.RunAll();
  const auto member_got = data_events_.One<velk_event::GetMemberMetadataInfo>();
  EXPECT_EQ(member_got.result, kSuccess);
  EXPECT_EQ(member_got.member_id, kPlayerB);
  // The read sees "team" because the batch before it has already run against the backend.
  EXPECT_EQ(member_got.game_id.id, kGame);
  EXPECT_EQ(AsMap(member_got.key_value),
            (std::map<std::string, std::string>{{"team", "red"}}));
  room->Release();
}

// A failed exchange answers 1; a refusal its converted code; neither
// delivers pairs, even when a refusing reply carries some.
TEST_F(RoomMetadataTest, FailedBatchesCarryNoPairs) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // Both values must exist on the service first; otherwise the empty pairs checked below would
  // prove nothing about the refusing reply.
  ASSERT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  ASSERT_TRUE(room->SetMemberMetadata(VelkID(kPlayerA), VelkString("k"),
                                      VelkString("v")));
  struct Case {
    const char* name;
    std::function<void(sandbox::SandboxBackend&)> arrange;
    VelkResult expected;
    // The room id expected in the event for reading room data: 0 when no reply came, the real id
    // when the service answered with a refusal.
    uint64_t room_id;
  } const kCases[] = {
      {"failed exchange",
       [](sandbox::SandboxBackend& b) {
         b.FailNext(sandbox::BackendFailure::kStatus502, 3);
       },
       kFailure, 0},
      {"refused with the values in the reply",
       [](sandbox::SandboxBackend& b) {
         // The service code 2040011 reaches the game as kErrorRoomServerRoomNotExist. Keeping the
         // reply puts the stored values beside the refusal, so the test can see them dropped.
         sandbox::RoomServiceSwitches refuse;
         refuse.next_result = 2040011;
         refuse.switched_result_keeps_reply = true;
         b.SetRoomServiceSwitches(refuse);
       },
       kErrorRoomServerRoomNotExist, room_id},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Drops the events of the case before, so that the checks see those of this round.
    data_events_.Clear();
    // Armed anew before each of the four calls, and each call is run before the next arming. The
    // calls only post, so without RunAll in between the failures would not line up with their
    // exchanges.
    c.arrange(*backend_);
    room->AsyncGetRoomMetadata(Keys({"map"}), VelkString(""));
    doubles_.RunAll();
    c.arrange(*backend_);
    room->AsyncGetMemberMetadata(VelkID(kPlayerA), Keys({"k"}), VelkString(""));
    doubles_.RunAll();
    c.arrange(*backend_);
    room->AsyncSetRoomMetadata(Pairs({{"a", "b"}}), VelkString(""));
    doubles_.RunAll();
    c.arrange(*backend_);
    room->AsyncClearRoomMetadata(Keys({"a"}), VelkString(""));
    doubles_.RunAll();
    const auto got = data_events_.One<velk_event::GetRoomMetadataInfo>();
    EXPECT_EQ(got.result, c.expected);
    EXPECT_EQ(got.room_id, c.room_id);
    // Stays empty in the refused case too, although that reply did carry "map".
    EXPECT_EQ(got.key_value.size(), 0u);
    const auto member = data_events_.One<velk_event::GetMemberMetadataInfo>();
    EXPECT_EQ(member.result, c.expected);
    EXPECT_EQ(member.key_value.size(), 0u);
    EXPECT_EQ(data_events_.One<velk_event::SetRoomMetadataInfo>().result,
              c.expected);
    const auto cleared = data_events_.One<velk_event::ClearRoomMetadataInfo>();
    EXPECT_EQ(cleared.result, c.expected);
    // The player id is 0 on failure just as it is on success, so it cannot be used to tell the two
    // apart.
    EXPECT_EQ(cleared.velk_id.id, 0u);
  }
  room->Release();
}

// The delete counts when its reply carries a result, whatever the stamp it
// echoes.
TEST_F(RoomMetadataTest, ClearCountsWithAnIncompleteEchoedStamp) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  ASSERT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  sandbox::RoomServiceSwitches switches;
  // The echoed stamp lacks the user id, but the reply still has its result, and that is enough for
  // kSuccess.
  switches.stamp_without_userid = true;
  backend_->SetRoomServiceSwitches(switches);
  room->AsyncClearRoomMetadata(Keys({"map"}), VelkString(""));
  doubles_.RunAll();
  EXPECT_EQ(data_events_.One<velk_event::ClearRoomMetadataInfo>().result,
            kSuccess);
  // Looks at the backend's own record, so the test proves the deletion itself and not just the
  // event. "map" was the one value set, hence the empty list.
  sandbox::SeededRoom now;
  ASSERT_TRUE(backend_->RoomOf(room_id, &now));
  EXPECT_TRUE(now.values.empty());
  room->Release();
}

TEST_F(RoomMetadataTest, FullReloadFiresTheRecordOrOnlyItsIds) {
  const uint64_t room_id = SeedRoom({kPlayerB});
  IVelkRoom* room = Open(room_id);
  ASSERT_NE(room, nullptr);
  // These two calls give the record something to show beyond its seeded state: one pair and game
  // server 77.
  ASSERT_TRUE(room->SetRoomMetadata(VelkString("map"), VelkString("dust")));
  ASSERT_TRUE(room->SetGameServerID(77));

  room->AsyncGetAllRoomData(VelkString("all"));
  doubles_.RunAll();
  auto all = data_events_.One<velk_event::RoomAllData>();
  EXPECT_EQ(all.result, kSuccess);
  EXPECT_STREQ(all.user_data.c_str(), "all");
  EXPECT_EQ(all.velk_id.id, kPlayerA);
  EXPECT_EQ(all.game_id.id, kGame);
  EXPECT_EQ(all.room_info.room_id, room_id);
  EXPECT_EQ(all.room_info.zone_id, kZone);
  EXPECT_EQ(all.room_info.owner_id.id, kPlayerA);
  EXPECT_STREQ(all.room_info.room_name.c_str(), "den");
  EXPECT_EQ(all.room_info.game_server_velk_id, 77u);
  // The owner A and the seeded member B.
  EXPECT_EQ(all.room_info.current_members, 2u);
  EXPECT_EQ(AsMap(all.room_info.room_kvs),
            (std::map<std::string, std::string>{{"map", "dust"}}));
  auto qos = doubles_.Qos();
  ASSERT_FALSE(qos.empty());
  EXPECT_EQ(qos.back().qos_id, kRoomQosId);
  // Slot 2 holds the result, 0 here and the error code after the failed reload below. Slots 3 and
  // 5 hold the zone and room ids, narrowed to 32 bits.
  EXPECT_EQ(
      qos.back().int_values,
      (std::vector<int32_t>{9, 2 * kElapsedMs, 0, static_cast<int32_t>(kZone),
                            0, static_cast<int32_t>(room_id), 0}));

  data_events_.Clear();
  backend_->FailNext(sandbox::BackendFailure::kStatus502, 3);
  room->AsyncGetAllRoomData(VelkString(""));
  doubles_.RunAll();
  all = data_events_.One<velk_event::RoomAllData>();
  // A full reload that fails in the exchange has its own code, where a failed batch read answers
  // plain kFailure.
  EXPECT_EQ(all.result, kErrorRoomInvokeFailed);
  EXPECT_EQ(all.room_info.room_id, room_id);
  EXPECT_EQ(all.room_info.zone_id, kZone);
  // The successful reload before this had delivered the owner, name, pairs and server. The failed
  // one does not fall back on them: apart from the two ids, the fields checked here are empty.
  EXPECT_EQ(all.room_info.owner_id.id, 0u);
  EXPECT_EQ(all.room_info.room_name.size(), 0u);
  EXPECT_EQ(all.room_info.room_kvs.size(), 0u);
  EXPECT_EQ(all.room_info.game_server_velk_id, 0u);
  EXPECT_EQ(doubles_.Qos().back().int_values[2], kErrorRoomInvokeFailed);
  room->Release();
}

}  // namespace
}  // namespace velk::room_test
