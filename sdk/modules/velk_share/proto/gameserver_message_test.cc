// The game-server, server-logo and zone-directory schemas: their layout
// under the published names, the fields the library and the backend rely
// on, and the wire facts a server or a careless parser would trip on.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/gameserver_logo_message.pb.h"
#include "velk/share/proto/cs/gameserver_message.pb.h"
#include "velk/share/proto/cs/vdex_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::Hex;
using schema_test::Unhex;

// Shared by the import lists below, where position matters: it comes second for the game-server
// file and first for the other two.
constexpr char kCommon[] = "velk/share/proto/velk_common_message.proto";

// Each file descriptor is reached through one message it declares, then handed to
// ExpectPublishedFile with its path, imports and size. A schema edit that alters one of these
// needs the matching row changed as well.
TEST(GameServerMessageTest, DescriptorsUnderThePublishedNamesHaveTheirSizes) {
  struct Case {
    const pb::FileDescriptor* file;
    const char* name;
    std::vector<std::string> imports;
    size_t size;
  } const kCases[] = {
      {LogOnHeartbeatRequest::descriptor()->file(),
       "velk/share/proto/cs/gameserver_message.proto",
       {"velk/share/proto/cs/appstore_message.proto", kCommon},
       4372},
      {GameServerLogo::descriptor()->file(),
       "velk/share/proto/cs/gameserver_logo_message.proto",
       {kCommon},
       2029},
      {QueryZonesRequest::descriptor()->file(),
       "velk/share/proto/cs/vdex_message.proto",
       {kCommon},
       977},
  };
  for (const Case& c : kCases) {
    schema_test::ExpectPublishedFile(c.file, c.name, c.imports, c.size);
  }
}

// Compares the declaration order of messages and the names and numbers of enum values in the three
// schemas. Adding, moving or renaming a message means editing the matching list here, at the same
// position.
TEST(GameServerMessageTest, FilesDeclareTheirMessagesInOrder) {
  const pb::FileDescriptor* servers =
      LogOnHeartbeatRequest::descriptor()->file();
  // The count must hold before both imports are read by index, so a mismatch stops the test here.
  ASSERT_EQ(servers->dependency_count(), 2);
  EXPECT_EQ(servers->dependency(0)->name(),
            "velk/share/proto/cs/appstore_message.proto");
  EXPECT_EQ(servers->dependency(1)->name(),
            "velk/share/proto/velk_common_message.proto");
  schema_test::ExpectMessageOrder(servers, {"LogOnAnonymousRequest",
                                            "LogOnAnonymousResponse",
                                            "RenewAnonymousCredentialRequest",
                                            "RenewAnonymousCredentialResponse",
                                            "GameServerHeartbeat",
                                            "LogOnHeartbeatRequest",
                                            "LogOnHeartbeatResponse",
                                            "PlayerScore",
                                            "PlayerJoinRequest",
                                            "PlayerJoinResponse",
                                            "PlayerQuitRequest",
                                            "PlayerQuitResponse",
                                            "UpdatePlayerListRequest",
                                            "UpdatePlayerListResponse",
                                            "PlayerClearRequest",
                                            "PlayerClearResponse",
                                            "GetPlayerListRequest",
                                            "GetPlayerListResponse",
                                            "SorterOfGameServerList",
                                            "FilterOfGameServerList",
                                            "AndFilterOfGameServerList",
                                            "OrFilterOfGameServerList",
                                            "GetGameServerListRequest",
                                            "GameServerPropertyValue",
                                            "OfficialGameServerInfo",
                                            "GameServerListItem",
                                            "GetGameServerListResponse",
                                            "PlayerModRequest",
                                            "PlayerModResponse"});
  ASSERT_EQ(servers->enum_type_count(), 1);
  // The listed values start at 1. In proto2 an unset enum field without a declared default reads
  // as the first declared value, so such a field would not read as 0.
  schema_test::ExpectEnum(
      EnumLogOnState_descriptor(),
      {{"ENUM_LOGON_STATE_BASE", 1}, {"ENUM_LOGON_STATE_GAMESERVER_ON", 2}});

  schema_test::ExpectMessageOrder(
      GameServerLogo::descriptor()->file(),
      {"GetGameServerLogoRequest", "GetGameServerLogoResponse",
       "AddGameServerLogoRequest", "AddGameServerLogoResponse",
       "ModifyGameServerLogoRequest", "ModifyGameServerLogoResponse",
       "DeleteGameServerLogoRequest", "DeleteGameServerLogoResponse",
       "RefreshGameServerLogoRequest", "RefreshGameServerLogoResponse",
       "GameServerLogo", "GameServerLogoMapEntry", "GetListByTypeRequest",
       "GetListByTypeResponse"});

  const pb::FileDescriptor* zones = QueryZonesRequest::descriptor()->file();
  schema_test::ExpectMessageOrder(
      zones, {"MultiLanguageValue", "RoleInfo", "ZoneInformation", "OpenId",
              "QueryZonesRequest", "QueryZonesResponse"});
  ASSERT_EQ(zones->enum_type_count(), 2);
  schema_test::ExpectEnum(EnumZoneState_descriptor(),
                          {{"kZoneStateUnavailable", 0},
                           {"kZoneStateFine", 1},
                           {"kZoneStateHeavy", 2},
                           {"kZoneStateCrowded", 3}});
  // The listed values run from 0 to 4 without a gap. The test of unknown kinds further down
  // depends on that: it parses 4 as a known value and 5 as one outside the enum.
  schema_test::ExpectEnum(OpenIdType_descriptor(),
                          {{"kOpenIdTypeVelkId", 0},
                           {"kOpenIdTypeLumoraId", 1},
                           {"kOpenIdTypeUin", 2},
                           {"kOpenIdTypePingoOpenID", 3},
                           {"kOpenIdTypeMurmelOpenID", 4}});
}

// The messages the library builds and reads, field by field.
TEST(GameServerMessageTest, MessagesTheLibraryUsesHaveTheirFields) {
  // A row holds the message, field number, label, type and field name, with the default as text in
  // a sixth place where one is given, such as 50 for limit. Number and type decide the wire
  // format, while the label decides whether a parse may succeed without the field. A change to one
  // of these in the schema has to be made here too.
  schema_test::ExpectFields({
      {"velk.LogOnAnonymousRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.LogOnAnonymousRequest", 2, "required", "uint64", "gameid"},
      {"velk.LogOnAnonymousRequest", 3, "required", "uint32",
       "dedicated_server_flag"},
      {"velk.LogOnAnonymousRequest", 4, "optional", "uint64", "xkqid", "0"},
      {"velk.LogOnAnonymousRequest", 5, "optional", "uint64", "velkid", "0"},
      {"velk.LogOnAnonymousResponse", 1, "required", "uint32", "result"},
      {"velk.LogOnAnonymousResponse", 2, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.LogOnAnonymousResponse", 3, "optional", "uint64", "gameid"},
      {"velk.LogOnAnonymousResponse", 4, "optional", "uint32",
       "dedicated_server_flag"},
      {"velk.LogOnAnonymousResponse", 5, "optional", "uint64",
       "anon_gameserver_id"},
      {"velk.LogOnAnonymousResponse", 6, "optional",
       "velk.AnonymousServerCredential", "credential"},
      {"velk.LogOnAnonymousResponse", 7, "optional", "uint32",
       "heartbeat_interval"},
      {"velk.LogOnAnonymousResponse", 8, "optional", "uint32",
       "key_value_interval"},
      {"velk.RenewAnonymousCredentialResponse", 1, "required", "uint32",
       "result"},
      {"velk.RenewAnonymousCredentialResponse", 2, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.RenewAnonymousCredentialResponse", 3, "optional",
       "velk.GameServerID", "gameserver"},
      {"velk.RenewAnonymousCredentialResponse", 4, "optional",
       "velk.AnonymousServerCredential", "credential"},
      {"velk.GameServerHeartbeat", 1, "required", "velk.GameServerID",
       "gameserver"},
      {"velk.GameServerHeartbeat", 2, "required", "uint64", "state"},
      {"velk.GameServerHeartbeat", 3, "optional", "uint32", "end_flag"},
      {"velk.LogOnHeartbeatRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.LogOnHeartbeatRequest", 2, "repeated", "velk.GameServerHeartbeat",
       "heartbeat_gameserver_list"},
      {"velk.LogOnHeartbeatResponse", 1, "required", "uint32", "result"},
      {"velk.LogOnHeartbeatResponse", 2, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.LogOnHeartbeatResponse", 3, "repeated", "velk.GameServerHeartbeat",
       "heartbeat_gameserver_list"},
      {"velk.PlayerScore", 1, "required", "velk.PlayerID", "player_id"},
      {"velk.PlayerScore", 2, "optional", "uint32", "state"},
      {"velk.PlayerScore", 3, "optional", "string", "player_nickname"},
      {"velk.PlayerScore", 4, "optional", "int64", "score"},
      {"velk.PlayerScore", 5, "optional", "uint32", "join_time"},
      {"velk.PlayerScore", 6, "optional", "uint32", "update_time"},
      {"velk.PlayerJoinResponse", 1, "required", "uint32", "result"},
      {"velk.PlayerJoinResponse", 2, "optional", "velk.SessionStamp", "stamp"},
      {"velk.PlayerJoinResponse", 3, "optional", "velk.GameServerID",
       "gameserver"},
      {"velk.PlayerJoinResponse", 4, "repeated", "velk.PlayerScore",
       "player_list"},
      {"velk.PlayerJoinResponse", 5, "optional", "uint32",
       "update_member_list_interval"},
      {"velk.FilterOfGameServerList", 1, "optional", "string", "property_key"},
      {"velk.FilterOfGameServerList", 2, "optional", "int32",
       "property_value_type"},
      {"velk.FilterOfGameServerList", 3, "optional", "int32",
       "property_comparison_type"},
      {"velk.FilterOfGameServerList", 4, "repeated", "int64", "comparison_int"},
      {"velk.FilterOfGameServerList", 5, "repeated", "double",
       "comparison_double"},
      {"velk.FilterOfGameServerList", 6, "repeated", "string",
       "comparison_string"},
      {"velk.GetGameServerListRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetGameServerListRequest", 2, "required", "uint64", "game_id"},
      {"velk.GetGameServerListRequest", 3, "optional",
       "velk.OrFilterOfGameServerList", "filter"},
      {"velk.GetGameServerListRequest", 4, "repeated",
       "velk.SorterOfGameServerList", "sorter"},
      {"velk.GetGameServerListRequest", 5, "optional", "int32", "start_index"},
      {"velk.GetGameServerListRequest", 6, "optional", "int32", "end_index"},
      {"velk.GetGameServerListRequest", 7, "repeated", "uint64",
       "filter_game_server_id_list"},
      {"velk.GetGameServerListRequest", 8, "optional", "int32",
       "filter_official_game_server"},
      {"velk.GetGameServerListResponse", 1, "required", "uint32", "result"},
      {"velk.GetGameServerListResponse", 2, "repeated",
       "velk.GameServerListItem", "gameserver_list"},
      {"velk.GetGameServerListResponse", 3, "optional", "int32",
       "total_gameserver_count"},
      {"velk.QueryZonesRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.QueryZonesRequest", 2, "optional", "uint32", "environment_id",
       "1"},
      {"velk.QueryZonesRequest", 3, "optional", "uint64", "game_id"},
      {"velk.QueryZonesRequest", 4, "optional", "velk.OpenId", "open_id"},
      {"velk.QueryZonesRequest", 5, "optional", "bool", "only_role_info",
       "false"},
      {"velk.QueryZonesRequest", 6, "optional", "uint32", "next_start_index",
       "0"},
      {"velk.QueryZonesRequest", 7, "optional", "uint32", "limit", "50"},
  });
}

// Wire bytes of built messages, as the backend reads them.
TEST(GameServerMessageTest, BuiltMessagesHaveTheirBytes) {
  // Building is deferred to a function, so each case makes its own message when the loop runs and
  // no set field leaks from one case into the next.
  struct Case {
    const char* what;
    std::function<std::string()> build;
    const char* hex;
  } const kCases[] = {
      {"logon with xkqid set to 0 carries field 4",
       [] {
         // xkqid is field 4, so its tag is 4 times 8, or 20 in hex, and the explicit 0 follows it.
         // The required gameid and dedicated_server_flag are missing, which is why the partial
         // serializer is used.
         LogOnAnonymousRequest m;
         m.set_xkqid(0);
         return m.SerializePartialAsString();
       },
       "20 00"},
      {"logon with xkqid never set carries nothing",
       [] {
         // Only velkid is set here. The output is field 5 alone, 28 00, with no 20 tag for xkqid,
         // so a reader can tell an xkqid of 0 from one that was left out.
         LogOnAnonymousRequest m;
         m.set_velkid(0);
         return m.SerializePartialAsString();
       },
       "28 00"},
      {"a server-list query without filters still has its filter",
       [] {
         GetGameServerListRequest m;
         m.set_game_id(7);
         // Calling the mutable accessor is enough to mark the submessage present. It is written as
         // tag 1A with length 0, whereas a filter that was not touched would leave no bytes.
         m.mutable_filter();
         return m.SerializeAsString();
       },
       "10 07 1A 00"},
      {"a heartbeat entry keeps its end flag at 0",
       [] {
         GameServerHeartbeat m;
         // The ids form a nested message of four bytes, 08 05 10 06, hence the prefix 0A 04. State
         // follows as 10 03, and the end flag of 0 still appears as 18 00 because it was set.
         m.mutable_gameserver()->set_velkid(5);
         m.mutable_gameserver()->set_gameid(6);
         m.set_state(3);
         m.set_end_flag(0);
         return m.SerializeAsString();
       },
       "0A 04 08 05 10 06 10 03 18 00"},
      {"an empty zone query is no bytes",
       [] { return QueryZonesRequest().SerializeAsString(); }, ""},
      {"a zone query's limit of 50 set by hand is written",
       [] {
         QueryZonesRequest m;
         // Whether a field is written depends on presence, not on its value. 50 equals the
         // declared default, yet setting it sends field 7 as 38 32, while the empty query above
         // sends nothing.
         m.set_limit(50);
         return m.SerializeAsString();
       },
       "38 32"},
      {"logo types go one tag a value",
       [] {
         GetListByTypeRequest m;
         m.set_gameid(1);
         // The values are written unpacked, so tag 18 appears before both 2 and 3. The parse test
         // below feeds the packed form of the same field.
         m.add_type(2);
         m.add_type(3);
         return m.SerializeAsString();
       },
       "10 01 18 02 18 03"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Hex(c.build()), c.hex) << c.what;
  }
  // The getter returns 0 for a field that is absent, so only has_xkqid can tell the two states
  // apart.
  LogOnAnonymousRequest unset;
  EXPECT_FALSE(unset.has_xkqid());
  EXPECT_EQ(unset.xkqid(), 0u);
  // An absent field reads as its declared default: 1 for environment_id and 50 for limit. The
  // presence check comes last and so also shows that reading a field does not set it.
  QueryZonesRequest zones;
  EXPECT_EQ(zones.environment_id(), 1u);
  EXPECT_EQ(zones.limit(), 50u);
  EXPECT_FALSE(zones.only_role_info());
  EXPECT_EQ(zones.next_start_index(), 0u);
  EXPECT_FALSE(zones.has_environment_id() || zones.has_limit());
}

// What a checked parse of a reply, as the service channel makes it, accepts.
TEST(GameServerMessageTest, CheckedParseRefusesRepliesMissingRequiredFields) {
  // The lambda returns the parse result itself, so a refused message is an ordinary expected value
  // and the loop can carry on with the remaining cases.
  struct Case {
    const char* what;
    std::function<bool()> parses;
    bool expected;
  } const kCases[] = {
      {"server list entry with both ids",
       [] {
         // Reads as result 0, then a list entry of six bytes, whose gameserver of four bytes holds
         // velkid 5 and gameid 6. The next two cases remove parts of this input and shorten the
         // lengths to match, so they fail for the missing field and not for bad framing.
         GetGameServerListResponse m;
         return m.ParseFromString(Unhex("08 00 12 06 0A 04 08 05 10 06"));
       },
       true},
      {"server list entry lacking gameserver.velkid",
       [] {
         // The gameserver is present but holds only gameid. Required fields are checked at every
         // depth, so one missing id two levels down refuses the whole reply.
         GetGameServerListResponse m;
         return m.ParseFromString(Unhex("08 00 12 04 0A 02 10 06"));
       },
       false},
      {"server list entry lacking gameserver",
       [] {
         // The entry carries field 2 but no field 1, so gameserver is absent altogether, not
         // merely incomplete.
         GetGameServerListResponse m;
         return m.ParseFromString(Unhex("08 00 12 04 12 02 0A 00"));
       },
       false},
      {"heartbeat reply without result",
       [] {
         // Only field 2, an empty stamp, is present. An optional field that arrives does not make
         // up for the missing required result.
         LogOnHeartbeatResponse m;
         return m.ParseFromString(Unhex("12 00"));
       },
       false},
      {"logon reply whose credential lacks its ticket",
       [] {
         // Tag 32 is field 6, the credential. It is optional in the reply, but once it is present
         // its own required fields must be there too.
         LogOnAnonymousResponse m;
         return m.ParseFromString(Unhex("08 00 32 04 08 01 10 02"));
       },
       false},
      {"logo list with a record lacking its server name",
       [] {
         // The inner record has fields 1 and 2 only. The next case adds 1A 00 to it, which raises
         // the inner length from 04 to 06 and the outer one from 0A to 0C.
         GetListByTypeResponse m;
         return m.ParseFromString(
             Unhex("08 00 1A 0A 08 01 10 00 1A 04 08 01 10 02"));
       },
       false},
      {"logo list whose records are whole",
       [] {
         // The added 1A 00 is a server name of length zero. A required field has to be present but
         // may be empty, so this parse succeeds.
         GetListByTypeResponse m;
         return m.ParseFromString(
             Unhex("08 00 1A 0C 08 01 10 00 1A 06 08 01 10 02 1A 00"));
       },
       true},
      {"logo reply without its required type",
       [] {
         GetGameServerLogoResponse m;
         return m.ParseFromString(Unhex("08 00 3A 00"));
       },
       false},
      {"logo add reply with only result",
       [] {
         // Result is the only field this reply requires, so two bytes make a complete message.
         AddGameServerLogoResponse m;
         return m.ParseFromString(Unhex("08 00"));
       },
       true},
      {"logo types in packed form are read too",
       [] {
         GetListByTypeRequest m;
         // Tag 1A opens a packed block of two bytes, 02 03. The size is tested before type(1) is
         // read, so a shorter list gives false instead of an index out of range.
         return m.ParseFromString(Unhex("10 01 1A 02 02 03")) &&
                m.type_size() == 2 && m.type(1) == 3;
       },
       true},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.parses(), c.expected) << c.what;

  // The same required-field rule seen from the sending side: IsInitialized reports an incomplete
  // message before anything is serialized.
  GameServerHeartbeat entry;
  entry.mutable_gameserver()->set_velkid(5);
  entry.mutable_gameserver()->set_gameid(6);
  EXPECT_FALSE(entry.IsInitialized());  // no state
  // The entry is copied into the request while it still lacks its state.
  LogOnHeartbeatRequest request;
  *request.add_heartbeat_gameserver_list() = entry;
  // The request has no required field of its own in the table above. It is incomplete only because
  // the check descends into the repeated entries.
  EXPECT_FALSE(request.IsInitialized());

  PlayerModRequest mod;
  mod.mutable_gameserver()->set_velkid(5);
  mod.mutable_gameserver()->set_gameid(6);
  mod.mutable_player()->mutable_player_id()->set_velkid(7);
  // The player id still lacks its gameid, two levels below the request. Setting that one field
  // completes the message, so the other PlayerScore fields may stay unset.
  EXPECT_FALSE(mod.IsInitialized());
  mod.mutable_player()->mutable_player_id()->set_gameid(6);
  EXPECT_TRUE(mod.IsInitialized());
}

// A proto2 parser does not store an enum number it has no value for. It puts the number among the
// unknown fields, so the parse succeeds, has_type stays false and type() gives the default, while
// serializing still returns 08 05.
TEST(GameServerMessageTest, OpenIdKindOutsideItsValuesStaysUnknown) {
  OpenId id;
  ASSERT_TRUE(id.ParseFromString(Unhex("08 05")));
  EXPECT_FALSE(id.has_type());
  EXPECT_EQ(id.type(), kOpenIdTypeVelkId);
  EXPECT_EQ(Hex(id.SerializeAsString()), "08 05");
  // ParseFromString clears the message first, so the unknown 5 from the previous parse is gone
  // before 4 is read.
  ASSERT_TRUE(id.ParseFromString(Unhex("08 04")));
  EXPECT_EQ(id.type(), kOpenIdTypeMurmelOpenID);
}

// Zone records nest through role_profiles; the reader stops at its
// recursion limit instead of running out of stack.
TEST(GameServerMessageTest, ZoneRecordsNestUpToTheReadersLimit) {
  // Builds the bytes from the innermost record outwards. Each round puts tag 12, field 2 with a
  // length, and the current size in front of what exists so far: depth 1 gives 12 00 and depth 2
  // gives 12 02 12 00.
  auto nested = [](int depth) {
    std::string bytes;
    for (int i = 0; i < depth; ++i) {
      std::string outer;
      outer += '\x12';
      // Lengths below 128 fit in one byte; deeper ones need varints.
      uint64_t n = bytes.size();
      // Writes the length as a varint, the low seven bits first, with the top bit set while more
      // follow. A length of 128 becomes 80 01. The body must run once even for 0, since the
      // innermost record still needs its 00 length byte.
      do {
        char b = static_cast<char>(n & 0x7F);
        n >>= 7;
        if (n != 0) b = static_cast<char>(b | 0x80);
        outer += b;
      } while (n != 0);
      // The size was taken before this line, so the prefix counts only the content it wraps and
      // not itself.
      bytes = outer + bytes;
    }
    return bytes;
  };
  ZoneInformation zone;
  // 50 levels stay under protobuf's default recursion limit of 100. They take two bytes each, 100
  // in total, so the lengths here still fit in one byte.
  ASSERT_TRUE(zone.ParseFromString(nested(50)));
  EXPECT_EQ(zone.SerializeAsString(), nested(50));
  // 200 levels exceed the limit, so the parse returns false although the bytes are well formed.
  // The multi-byte lengths matter here: with wrong ones the parse could fail for bad framing and
  // prove nothing about depth.
  EXPECT_FALSE(zone.ParseFromString(nested(200)));
}

}  // namespace
}  // namespace velk
