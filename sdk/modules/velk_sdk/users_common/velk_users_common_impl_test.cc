// The invitation service against the sandbox's personal game-data service,
// reached as the users component reaches it.
#include "sdk/modules/velk_sdk/users_common/velk_users_common_impl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <variant>

#include "sdk/modules/velk_sdk/friends_common/lookup_test_support.h"
#include "sdk/public/velk_users_types.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using lookup_test::EventCatcher;
using lookup_test::kGame;
using lookup_test::kPlayer;
using lookup_test::ScopedIdMapping;

// An internal object: no table of operations, only its implementation.
static_assert(!std::is_polymorphic_v<VelkUsersCommonImpl>);
// The shared pointer to the implementation is the object's whole state. A second field would
// change the size and stop the build here.
static_assert(sizeof(VelkUsersCommonImpl) == sizeof(std::shared_ptr<int>));

using Answer = std::variant<VelkResult, bool>;

// These names select the recorded backend calls that Sent returns, parsed as the matching request
// type.
constexpr char kGetDatas[] = "PersonalGamedataServer.GetPlayerDatas";
constexpr char kSetDatas[] = "PersonalGamedataServer.SetPlayerDatas";
// The two keys are written out here rather than asked of the service, so a key changed there fails
// these tests instead of passing on both sides.
constexpr char kGameKey[] = "velk_friend_commandline";
constexpr char kRoomKey[] = "velk_user_meta_invite_room_key";
constexpr EnumVelkUsersInviteType kTypeGame{1};
constexpr EnumVelkUsersInviteType kTypeRoom{2};
// The bits from 52 up tell the kind of an id: in the cases below 1 marks a velk id and 15 a
// display id, while 7 is of no known kind. Both constants share the low part 31 and are tied
// together only by the translation a test adds.
constexpr uint64_t kInviter = (1ull << 52) | 31;
constexpr uint64_t kDisplayInviter = (15ull << 52) | 31;

std::string Str(const VelkString& text) { return text.c_str(); }

TEST(VelkUsersCommonImplTest, WithoutImplementationEveryOperationFails) {
  VelkUsersCommonImpl bare;
  const VelkString user_data("data");
  const VelkString command_line("--velk_connect_to_roomid=5");
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({VelkString(kGameKey), command_line});
  SetPlayerDatasRequest request;
  struct Case {
    const char* operation;
    std::function<Answer(VelkString* key)> call;
    // Comparing variants compares the held type as well as the value, so an operation that answers
    // false cannot match an expected kFailure.
    Answer expected;
  } cases[] = {
      {"GetInviteCommandLine",
       [&](VelkString* key) {
         return Answer(
             bare.GetInviteCommandLine(kTypeGame, key, &command_line));
       },
       false},
      {"GenerateSetPlayerDataRequest",
       [&](VelkString*) {
         return Answer(
             bare.GenerateSetPlayerDataRequest(pairs, 7, 2100, &request));
       },
       false},
      {"AsyncGetInviteDetail",
       [&](VelkString*) {
         return Answer(
             bare.AsyncGetInviteDetail(9, 2100, kTypeGame, user_data));
       },
       kFailure},
      {"AsyncCancelInvite",
       [&](VelkString*) {
         return Answer(bare.AsyncCancelInvite(7, 2100, kTypeGame, user_data));
       },
       kFailure},
      {"AsyncCancelAllInvites",
       [&](VelkString*) {
         return Answer(bare.AsyncCancelAllInvites(7, 2100, user_data));
       },
       kFailure},
  };
  for (const Case& c : cases) {
    // A fresh key for each row, preset to a marker: a failing call has to leave the caller's
    // string as it was, not clear it.
    VelkString key("kept");
    EXPECT_EQ(c.call(&key), c.expected) << c.operation;
    EXPECT_STREQ(key.c_str(), "kept") << c.operation;
  }
  // One request is shared by all the rows, so this shows that the failed generation added nothing
  // to it.
  EXPECT_EQ(request.key_value_list_size(), 0);
}

// Only the room type looks at the text: it wants the zone, room and password switches, in any
// order and in exact case, and a switch with an empty value still counts. With no command line at
// all there is nothing to check and the key is given. A type other than 1 or 2 fails whatever the
// text.
TEST(InviteCommandLineTest, EveryOptionOfTheTypeMustBeThere) {
  const char* kZoneAndRoom =
      "game.exe --velk_connect_to_zoneid=3 --velk_connect_to_roomid=5";
  struct Case {
    const char* what;
    int32_t type;
    const char* command_line;  // null: none given
    bool ok;
    const char* key;
  } cases[] = {
      {"room without password", 2, kZoneAndRoom, false, "kept"},
      {"room with password first", 2,
       "--velk_room_password= --velk_connect_to_zoneid=3 "
       "--velk_connect_to_roomid=5",
       true, kRoomKey},
      {"room, case differs", 2,
       "--VELK_CONNECT_TO_ZONEID=3 --velk_connect_to_roomid=5 "
       "--velk_room_password=x",
       false, "kept"},
      {"room, none given", 2, nullptr, true, kRoomKey},
      {"game, any text", 1, "whatever", true, kGameKey},
      {"game, none given", 1, nullptr, true, kGameKey},
      {"unknown type", 3, "", false, "kept"},
      {"type 0", 0, nullptr, false, "kept"},
  };
  VelkUsersCommonImpl& service = VelkUsersCommonImpl::Instance();
  for (const Case& c : cases) {
    VelkString key("kept");
    const VelkString line(c.command_line);
    // A row without a command line passes a null pointer, not the address of `line`, because "none
    // given" and an empty text are different inputs to the service.
    EXPECT_EQ(service.GetInviteCommandLine(
                  EnumVelkUsersInviteType{c.type}, &key,
                  c.command_line != nullptr ? &line : nullptr),
              c.ok)
        << c.what;
    // On failure the key must still hold "kept", so a caller never finds a half-chosen key after a
    // false answer.
    EXPECT_EQ(Str(key), c.key) << c.what;
  }
  EXPECT_FALSE(service.GetInviteCommandLine(kTypeGame, nullptr, nullptr));
}

TEST(InviteCommandLineTest, GeneratedRequestsStoreThePairsUnderAFreshGuid) {
  VelkUsersCommonImpl& service = VelkUsersCommonImpl::Instance();
  VelkArray<VelkKeyValue> pairs;
  pairs.push_back({VelkString(kRoomKey), VelkString("--velk_room_password=p")});
  pairs.push_back({VelkString("b"), VelkString("")});
  std::set<std::string> guids;
  for (int i = 0; i < 3; ++i) {
    // Each round starts from an empty request, so the count of two below covers this call's pairs
    // alone.
    SetPlayerDatasRequest request;
    ASSERT_TRUE(
        service.GenerateSetPlayerDataRequest(pairs, kPlayer, kGame, &request));
    EXPECT_EQ(request.player_id().velkid(), kPlayer);
    EXPECT_EQ(request.player_id().gameid(), kGame);
    ASSERT_EQ(request.key_value_list_size(), 2);
    EXPECT_EQ(request.key_value_list(0).common_value(),
              "--velk_room_password=p");
    // The second pair has an empty value, and presence is what matters here: an empty text must
    // travel as a set field, since cancelling an invitation means storing exactly that.
    EXPECT_TRUE(request.key_value_list(1).has_common_value());
    EXPECT_FALSE(request.key_value_list(0).has_error_code());
    EXPECT_FALSE(request.has_notify_friends_when_changed());
    // Three rounds must leave three different entries in the set. One repeated GUID would make it
    // two, and an empty one is ruled out separately below.
    guids.insert(request.stamp().session_id().guid());
  }
  EXPECT_EQ(guids.size(), 3u);
  EXPECT_EQ(guids.count(""), 0u);
  EXPECT_FALSE(
      service.GenerateSetPlayerDataRequest(pairs, kPlayer, kGame, nullptr));
}

class InvitationsTest : public lookup_test::LookupBackendTest {
 protected:
  // The service is the one shared instance, so it outlives each test; the backend and the id
  // mapping are what a test sets up for itself.
  VelkUsersCommonImpl& service_ = VelkUsersCommonImpl::Instance();
};

// Two bad arguments at once show the order of the checks: with game id 0 and type 5 the answer is
// the unknown type, and with the same game id and a known type it is the invalid parameter.
// Neither may reach the backend.
TEST_F(InvitationsTest, AnUnknownTypeIsRefusedBeforeAnythingElse) {
  const EnumVelkUsersInviteType unknown{5};
  EXPECT_EQ(service_.AsyncGetInviteDetail(kInviter, 0, unknown, VelkString()),
            kErrorUsersUnknownInviteType);
  EXPECT_EQ(service_.AsyncGetInviteDetail(kInviter, 0, kTypeRoom, VelkString()),
            kErrorInvalidParam);
  EXPECT_EQ(service_.AsyncCancelInvite(kPlayer, kGame, unknown, VelkString()),
            kErrorUsersUnknownInviteType);
  EXPECT_TRUE(backend_->Calls().empty());
}

// The id that is sent and the id the event reports can differ. With mapping on, velk id kInviter
// is sent unchanged but reported as kDisplayInviter, while kDisplayInviter is translated back to
// kInviter before sending. With mapping off both pass through as given. The player's own id stays
// itself and reads "--own".
TEST_F(InvitationsTest, TheInviterIdIsAskedForByItsKind) {
  backend_->SeedPlayerData(kGame, kInviter, kRoomKey, "--inviter");
  backend_->SeedPlayerData(kGame, kPlayer, kRoomKey, "--own");
  struct Case {
    const char* what;
    bool mapping_on;
    uint64_t inviter;
    VelkResult answer;
    uint64_t sent;         // the velkid asked for
    uint64_t inviter_out;  // the event's inviter
    const char* command_line;
  } cases[] = {
      {"no id", true, 0, kErrorInvalidParam, 0, 0, ""},
      {"an id of no kind", true, (7ull << 52) | 31, kErrorInvalidParam, 0, 0,
       ""},
      {"a velk id", true, kInviter, kSuccess, kInviter, kDisplayInviter,
       "--inviter"},
      {"a velk id, mapping off", false, kInviter, kSuccess, kInviter, kInviter,
       "--inviter"},
      {"a display id", true, kDisplayInviter, kSuccess, kInviter,
       kDisplayInviter, "--inviter"},
      {"an unknown display id", true, (15ull << 52) | 32, kErrorInvalidParam, 0,
       0, ""},
      {"a display id, mapping off", false, (15ull << 52) | 32, kSuccess,
       (15ull << 52) | 32, (15ull << 52) | 32, ""},
      {"the player's own id", true, kPlayer, kSuccess, kPlayer, kPlayer,
       "--own"},
  };
  EventCatcher<velk_event::VelkUsersGetInviteDetailResult> details;
  // Counts the accepted calls only. The catcher lives through all the rows, so Wait takes the
  // running total, and a refused call is expected to add no event.
  size_t fired = 0;
  for (const Case& c : cases) {
    // Built anew for each row and undone at the end of it, also on `continue`, so one row's
    // mapping switch does not reach the next.
    ScopedIdMapping mapping(c.mapping_on);
    // Only the ids ending in 31 are paired. The display id ending in 32 is therefore unknown: it
    // is refused with mapping on and asked for as it stands with mapping off.
    mapping.table().AddTranslation(kInviter, kDisplayInviter);
    // Without this the single request expected below would be counted together with those of
    // earlier rows.
    backend_->ClearRequests();
    ASSERT_EQ(service_.AsyncGetInviteDetail(c.inviter, kGame, kTypeRoom,
                                            VelkString(c.what)),
              c.answer)
        << c.what;
    if (c.answer != kSuccess) {
      EXPECT_TRUE(backend_->Calls().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(details.Wait(++fired)) << c.what;
    auto sent = Sent<GetPlayerDatasRequest>(kGetDatas);
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].player_id().velkid(), c.sent) << c.what;
    EXPECT_EQ(sent[0].player_id().gameid(), kGame) << c.what;
    ASSERT_EQ(sent[0].key_list_size(), 1) << c.what;
    EXPECT_EQ(sent[0].key_list(0).common_key(), kRoomKey) << c.what;
    EXPECT_FALSE(sent[0].stamp().session_id().guid().empty()) << c.what;
    auto event = details.Last();
    EXPECT_EQ(event.inviter_id.id, c.inviter_out) << c.what;
    EXPECT_EQ(Str(event.command_line), c.command_line) << c.what;
    // In this table an empty command line means that nothing is stored for the id, which is a
    // failure in the event although the call itself answered kSuccess. A stored empty value is a
    // different case, covered by the next test.
    EXPECT_EQ(event.result, *c.command_line ? kSuccess : kFailure) << c.what;
    EXPECT_EQ(event.invite_type, kTypeRoom) << c.what;
    EXPECT_EQ(event.velk_id.id, kPlayer) << c.what;
    EXPECT_EQ(event.game_id.id, kGame) << c.what;
    // The row's name went in as user data, so this ties the event to the call that caused it.
    EXPECT_EQ(Str(event.user_data), c.what) << c.what;
  }
}

// The number of returned values decides, not their content: one empty value is a success, as a
// cancelled invitation leaves it, while two values or none are a failure with an empty command
// line.
TEST_F(InvitationsTest, ExactlyOneStoredValueIsAnAnswer) {
  ScopedIdMapping mapping(false);
  struct Case {
    const char* what;
    const char* stored;  // null: nothing stored
    bool repeated;
    std::function<void()> bend;
    VelkResult result;
    const char* command_line;
  } cases[] = {
      {"one value", "--velk_connect_to_roomid=5", false, [] {}, kSuccess,
       "--velk_connect_to_roomid=5"},
      {"one empty value", "", false, [] {}, kSuccess, ""},
      {"two values", "--x", true, [] {}, kFailure, ""},
      {"none", nullptr, false, [] {}, kFailure, ""},
      {"refused", "--x", false, [] { backend_->SetPlayerDataResult(7); },
       kFailure, ""},
      {"exchange failed", "--x", false,
       [] { backend_->FailNext(sandbox::BackendFailure::kStatus502, 3); },
       kFailure, ""},
  };
  EventCatcher<velk_event::VelkUsersGetInviteDetailResult> details;
  size_t fired = 0;
  uint64_t inviter = kInviter;
  for (const Case& c : cases) {
    // Every row asks about a new inviter, the first being the one ending in 32. With a shared id
    // the row "none" would find the "--x" seeded by the row before it.
    ++inviter;
    if (c.stored != nullptr) {
      backend_->SeedPlayerData(kGame, inviter, kGameKey, c.stored);
    }
    backend_->SetPlayerDataRepeatsEntries(c.repeated);
    c.bend();
    // Whatever goes wrong at the backend, the call still answers kSuccess once it has posted the
    // request; the failure shows only in the event.
    ASSERT_EQ(
        service_.AsyncGetInviteDetail(inviter, kGame, kTypeGame, VelkString()),
        kSuccess)
        << c.what;
    ASSERT_TRUE(details.Wait(++fired)) << c.what;
    EXPECT_EQ(details.Last().result, c.result) << c.what;
    EXPECT_EQ(Str(details.Last().command_line), c.command_line) << c.what;
    // Undoes the refusal set by `bend`, which would otherwise fail the rows that follow.
    backend_->SetPlayerDataResult(0);
  }
}

TEST_F(InvitationsTest, CancellingStoresEmptyValuesUnderTheTypesKeys) {
  backend_->SeedPlayerData(kGame, kPlayer, kGameKey, "--game");
  backend_->SeedPlayerData(kGame, kPlayer, kRoomKey, "--room");
  // A key that belongs to no invitation type, there to show that cancelling everything touches the
  // invitation keys alone.
  backend_->SeedPlayerData(kGame, kPlayer, "other", "kept");
  EventCatcher<velk_event::VelkUsersCancelInviteResult> cancelled;
  ASSERT_EQ(
      service_.AsyncCancelInvite(kPlayer, kGame, kTypeRoom, VelkString("one")),
      kSuccess);
  ASSERT_TRUE(cancelled.Wait());
  EXPECT_EQ(cancelled.Last().result, kSuccess);
  EXPECT_EQ(cancelled.Last().invite_type, kTypeRoom);
  EXPECT_EQ(backend_->PlayerData(kGame, kPlayer).at(kRoomKey), "");
  EXPECT_EQ(backend_->PlayerData(kGame, kPlayer).at(kGameKey), "--game");

  ASSERT_EQ(service_.AsyncCancelAllInvites(kPlayer, kGame, VelkString("all")),
            kSuccess);
  ASSERT_TRUE(cancelled.Wait(2));
  // Cancelling all types raises one event, the second in total, and its type 0 stands for all of
  // them.
  auto all = cancelled.Last();
  EXPECT_EQ(all.result, kSuccess);
  EXPECT_EQ(all.invite_type, EnumVelkUsersInviteType{0});
  EXPECT_EQ(all.game_id.id, kGame);
  EXPECT_EQ(all.velk_id.id, kPlayer);
  EXPECT_EQ(Str(all.user_data), "all");
  // The whole map is compared: the cancelled keys are still present with empty texts, not removed,
  // and the unrelated key keeps its value.
  EXPECT_EQ(backend_->PlayerData(kGame, kPlayer),
            (std::map<std::string, std::string>{
                {kGameKey, ""}, {kRoomKey, ""}, {"other", "kept"}}));

  auto sent = Sent<SetPlayerDatasRequest>(kSetDatas);
  ASSERT_EQ(sent.size(), 2u);
  // Both types are cancelled by one request holding two pairs, game before room, so a single
  // answer covers them both.
  ASSERT_EQ(sent[1].key_value_list_size(), 2);
  EXPECT_EQ(sent[1].key_value_list(0).common_key(), kGameKey);
  EXPECT_EQ(sent[1].key_value_list(1).common_key(), kRoomKey);
  for (const auto& node : sent[1].key_value_list()) {
    EXPECT_TRUE(node.has_common_value());
    EXPECT_EQ(node.common_value(), "");
  }
  EXPECT_FALSE(sent[1].has_notify_friends_when_changed());
  EXPECT_NE(sent[0].stamp().session_id().guid(),
            sent[1].stamp().session_id().guid());
}

// A write the backend refused leaves the invitation standing: the game must
// not hear that it is gone.
TEST_F(InvitationsTest, ARefusedOrFailedCancelReportsOne) {
  struct Case {
    const char* what;
    uint64_t own_id;
    std::function<void()> bend;
    // False only for the failed exchange, which leaves no SetPlayerDatas request in the record.
    // Own id 0 is not refused on the client's side: it is sent as 0 and the service turns it down.
    bool reaches_service;
  } cases[] = {
      {"refused", kPlayer, [] { backend_->SetPlayerDataResult(7); }, true},
      {"own id 0, another player's data", 0, [] {}, true},
      {"exchange failed", kPlayer,
       [] { backend_->FailNext(sandbox::BackendFailure::kStatus502, 3); },
       false},
  };
  EventCatcher<velk_event::VelkUsersCancelInviteResult> cancelled;
  size_t fired = 0;
  for (const Case& c : cases) {
    backend_->ClearRequests();
    c.bend();
    ASSERT_EQ(
        service_.AsyncCancelInvite(c.own_id, kGame, kTypeGame, VelkString()),
        kSuccess)
        << c.what;
    ASSERT_TRUE(cancelled.Wait(++fired)) << c.what;
    EXPECT_EQ(cancelled.Last().result, kFailure) << c.what;
    auto sent = Sent<SetPlayerDatasRequest>(kSetDatas);
    ASSERT_EQ(sent.size(), c.reaches_service ? 1u : 0u) << c.what;
    if (c.reaches_service) {
      EXPECT_EQ(sent[0].player_id().velkid(), c.own_id) << c.what;
    }
    backend_->SetPlayerDataResult(0);
  }
}

}  // namespace
}  // namespace velk
