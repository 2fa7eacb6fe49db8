// The personal game-data schema: its layout, the required-field rules a
// checked parse of a reply applies, and the presence facts on the wire.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/personal_gamedata_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

// Reads the generated descriptors only, so no message is built here. Protobuf does not need a type
// declared before its use, and message names are not carried on the wire, so a reorder would
// change no bytes; this test pins the declared order and the file's single import and enum.
TEST(PersonalGamedataMessageTest, FileDeclaresItsMessagesInOrder) {
  // Any message's descriptor leads to the same file descriptor; the first message serves as the
  // way in.
  const auto* file = CommonKeyValueNode::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  // Asserted rather than expected, because dependency(0) below is valid only when at least one
  // import exists.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  schema_test::ExpectMessageOrder(file, {"CommonKeyValueNode",
                                         "CheckDirtyWordsRequest",
                                         "CheckResult",
                                         "CheckDirtyWordsResponse",
                                         "SetPlayerDatasRequest",
                                         "SetPlayerDatasResponse",
                                         "GetPlayerDatasRequest",
                                         "GetPlayerDatasResponse",
                                         "GetPlayerAllDatasRequest",
                                         "GetPlayerAllDatasResponse",
                                         "ClearPlayerDatasRequest",
                                         "ClearPlayerDatasResponse",
                                         "GetPlayersDataRequest",
                                         "GetPlayersDataResponse",
                                         "SetPlayerPersistentDatasRequest",
                                         "SetPlayerPersistentDatasResponse",
                                         "GetPlayerPersistentDatasRequest",
                                         "GetPlayerPersistentDatasResponse",
                                         "GetPlayerAllPersistentDatasRequest",
                                         "GetPlayerAllPersistentDatasResponse",
                                         "ClearPlayerPersistentDatasRequest",
                                         "ClearPlayerPersistentDatasResponse",
                                         "GetPlayersPersistentDataRequest",
                                         "GetPlayersPersistentDataResponse",
                                         "SetGameServerDatasRequest",
                                         "SetGameServerDatasResponse",
                                         "GetGameServerAllDatasRequest",
                                         "GetGameServerAllDatasResponse",
                                         "ClearGameServerDatasRequest",
                                         "ClearGameServerDatasResponse",
                                         "GetGameServerDatasRequest",
                                         "GameServerKeyValueList",
                                         "GetGameServerDatasResponse"});
  // Checking the count as well as the values means a second top-level enum fails here, even though
  // ExpectEnum is handed just this one.
  ASSERT_EQ(file->enum_type_count(), 1);
  schema_test::ExpectEnum(
      EnumUicMsgResultFlag_descriptor(),
      {{"MSG_FLAG_NORMAL", 0}, {"MSG_FLAG_EVIL", 1}, {"MSG_FLAG_DIRTY", 2}});
}

// The table holds a chosen set of messages, not the whole schema: CheckDirtyWordsRequest and
// SetPlayerPersistentDatasRequest, for example, have no rows here.
TEST(PersonalGamedataMessageTest, SharedAndGameServerMessagesHaveTheirFields) {
  // Each row gives message, field number, label, type and name; three rows add a declared default.
  // The player clear declares only_custom with default 0 while the game-server clear declares
  // none, though an unset uint32 reads as 0 either way. CommonKeyValueNode goes from field 1 to 3,
  // and the wire test below relies on 2 being undeclared.
  schema_test::ExpectFields({
      {"velk.CommonKeyValueNode", 1, "required", "string", "common_key"},
      {"velk.CommonKeyValueNode", 3, "optional", "string", "common_value"},
      {"velk.CommonKeyValueNode", 4, "optional", "uint32", "error_code"},
      {"velk.SetPlayerDatasRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.SetPlayerDatasRequest", 2, "required", "velk.PlayerID",
       "player_id"},
      {"velk.SetPlayerDatasRequest", 3, "repeated", "velk.CommonKeyValueNode",
       "key_value_list"},
      {"velk.SetPlayerDatasRequest", 4, "optional", "bool",
       "notify_friends_when_changed", "false"},
      {"velk.GetPlayerAllDatasResponse", 1, "required", "uint32", "result"},
      {"velk.GetPlayerAllDatasResponse", 2, "optional", "string", "error_msg"},
      {"velk.GetPlayerAllDatasResponse", 3, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetPlayerAllDatasResponse", 4, "optional", "velk.PlayerID",
       "player_id"},
      {"velk.GetPlayerAllDatasResponse", 5, "repeated",
       "velk.CommonKeyValueNode", "success_key_value_list"},
      {"velk.GetPlayerAllDatasResponse", 6, "optional", "uint32", "next_index"},
      {"velk.ClearPlayerDatasRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.ClearPlayerDatasRequest", 2, "required", "velk.PlayerID",
       "player_id"},
      {"velk.ClearPlayerDatasRequest", 3, "optional", "uint32", "only_custom",
       "0"},
      {"velk.ClearPlayerDatasRequest", 4, "optional", "bool",
       "notify_friends_when_changed", "false"},
      {"velk.GetPlayersPersistentDataRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.GetPlayersPersistentDataRequest", 2, "repeated", "velk.PlayerID",
       "player_id_list"},
      {"velk.GetPlayersPersistentDataRequest", 3, "required",
       "velk.CommonKeyValueNode", "key_value"},
      {"velk.CheckResult", 1, "optional", "string", "input"},
      {"velk.CheckResult", 2, "optional", "velk.EnumUicMsgResultFlag",
       "result_flag"},
      {"velk.CheckResult", 3, "optional", "string", "replace_input"},
      {"velk.SetGameServerDatasRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.SetGameServerDatasRequest", 2, "required", "velk.GameServerID",
       "game_server_id"},
      {"velk.SetGameServerDatasRequest", 3, "repeated",
       "velk.CommonKeyValueNode", "key_value_list"},
      {"velk.GetGameServerAllDatasResponse", 1, "required", "uint32", "result"},
      {"velk.GetGameServerAllDatasResponse", 2, "optional", "string",
       "error_msg"},
      {"velk.GetGameServerAllDatasResponse", 3, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetGameServerAllDatasResponse", 4, "optional", "velk.GameServerID",
       "game_server_id"},
      {"velk.GetGameServerAllDatasResponse", 5, "repeated",
       "velk.CommonKeyValueNode", "success_key_value_list"},
      {"velk.ClearGameServerDatasRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.ClearGameServerDatasRequest", 2, "required", "velk.GameServerID",
       "game_server_id"},
      {"velk.ClearGameServerDatasRequest", 3, "optional", "uint32",
       "only_custom"},
      {"velk.GetGameServerDatasRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetGameServerDatasRequest", 2, "repeated", "velk.GameServerID",
       "game_server_list"},
      {"velk.GetGameServerDatasRequest", 3, "repeated",
       "velk.CommonKeyValueNode", "key_list"},
      {"velk.GameServerKeyValueList", 1, "required", "velk.GameServerID",
       "game_server_id"},
      {"velk.GameServerKeyValueList", 2, "repeated", "velk.CommonKeyValueNode",
       "key_value_list"},
      {"velk.GetGameServerDatasResponse", 1, "required", "uint32", "result"},
      {"velk.GetGameServerDatasResponse", 2, "optional", "string", "error_msg"},
      {"velk.GetGameServerDatasResponse", 3, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetGameServerDatasResponse", 4, "repeated", "velk.GameServerID",
       "game_server_list"},
      {"velk.GetGameServerDatasResponse", 5, "repeated",
       "velk.CommonKeyValueNode", "key_list"},
      {"velk.GetGameServerDatasResponse", 6, "repeated",
       "velk.GameServerKeyValueList", "game_server_key_value_list"},
      {"velk.GetGameServerDatasResponse", 7, "repeated", "velk.GameServerID",
       "not_exist_game_server_list"},
  });
}

// IsInitialized() is true only when every required field is present, in the message itself and in
// each submessage it holds, including elements of repeated fields. It looks at presence and not at
// values, so a result of 0 counts as set. Each case builds its own message, so the cases do not
// affect one another.
TEST(PersonalGamedataMessageTest, RequiredFieldsDecideInitialization) {
  // Fills both halves of the id, since an id with only one of them makes the whole message
  // uninitialized, as the half player id case below shows.
  auto player = [](PlayerID* id) {
    id->set_velkid(1);
    id->set_gameid(2);
  };
  // The same filler for GameServerID, which is a separate generated type and so cannot go through
  // the player lambda.
  auto server = [](GameServerID* id) {
    id->set_velkid(1);
    id->set_gameid(2);
  };
  // std::function lets lambdas with and without captures share one table. Those written with [&]
  // refer to the player and server fillers above, so they must run while this test's locals are
  // alive, as the loop at the end does.
  struct Case {
    const char* what;
    std::function<bool()> initialized;
    bool expected;
  } const kCases[] = {
      {"node with only its key",
       [] {
         // The value and error code are optional, so a key alone makes a complete node.
         CommonKeyValueNode m;
         m.set_common_key("k");
         return m.IsInitialized();
       },
       true},
      {"node without its key",
       [] {
         // Setting both optional fields does not make up for the missing required key.
         CommonKeyValueNode m;
         m.set_common_value("v");
         m.set_error_code(0);
         return m.IsInitialized();
       },
       false},
      {"empty game-server read request",
       [] { return GetGameServerDatasRequest().IsInitialized(); }, true},
      {"game-server write without its server",
       [] { return SetGameServerDatasRequest().IsInitialized(); }, false},
      {"game-server write whose server has only a velk id",
       [] {
         SetGameServerDatasRequest m;
         // mutable_game_server_id() makes the required field present, so the failure comes from
         // one level down: the id has a velkid but no gameid.
         m.mutable_game_server_id()->set_velkid(1);
         return m.IsInitialized();
       },
       false},
      {"game-server write naming its server",
       [&] {
         SetGameServerDatasRequest m;
         server(m.mutable_game_server_id());
         return m.IsInitialized();
       },
       true},
      {"game-server read reply without result",
       [&] {
         // The nested list, its server and its node are all complete, which leaves the missing
         // top-level result as the only cause of failure.
         GetGameServerDatasResponse m;
         auto* list = m.add_game_server_key_value_list();
         server(list->mutable_game_server_id());
         list->add_key_value_list()->set_common_key("k");
         return m.IsInitialized();
       },
       false},
      {"game-server read reply with a list lacking its server",
       [] {
         GetGameServerDatasResponse m;
         m.set_result(0);
         // Adding an element is enough to fail: the new list is empty but present, so its required
         // server id is checked. With no list added, the result alone would do.
         m.add_game_server_key_value_list();
         return m.IsInitialized();
       },
       false},
      {"game-server read reply with a node lacking its key",
       [&] {
         GetGameServerDatasResponse m;
         m.set_result(0);
         auto* list = m.add_game_server_key_value_list();
         server(list->mutable_game_server_id());
         // The failure sits two levels down: reply, then list, then a node without common_key. One
         // such node makes the whole reply uninitialized.
         list->add_key_value_list();
         return m.IsInitialized();
       },
       false},
      {"persistent clear with no fields",
       [] { return ClearPlayerPersistentDatasRequest().IsInitialized(); },
       false},
      {"persistent clear naming its player",
       [&] {
         ClearPlayerPersistentDatasRequest m;
         player(m.mutable_player_id());
         return m.IsInitialized();
       },
       true},
      {"persistent read-all naming its player",
       [&] {
         GetPlayerAllPersistentDatasRequest m;
         player(m.mutable_player_id());
         return m.IsInitialized();
       },
       true},
      {"players' persistent read without its key",
       [&] {
         // Two complete players do not help, because key_value is required and was never touched.
         GetPlayersPersistentDataRequest m;
         player(m.add_player_id_list());
         player(m.add_player_id_list());
         return m.IsInitialized();
       },
       false},
      {"players' persistent read whose key node lacks its key",
       [&] {
         GetPlayersPersistentDataRequest m;
         // Calling the mutable accessor and discarding its result still creates the submessage.
         // That satisfies the required key_value, but the empty node then fails on its own
         // common_key. The empty player list plays no part, as a repeated field may have no
         // elements.
         m.mutable_key_value();
         return m.IsInitialized();
       },
       false},
      {"players' persistent reply with only result",
       [] {
         GetPlayersPersistentDataResponse m;
         m.set_result(0);
         return m.IsInitialized();
       },
       true},
      {"players' persistent reply with a half player id",
       [] {
         GetPlayersPersistentDataResponse m;
         m.set_result(0);
         // The id here has a gameid and no velkid, the other half from the game-server case above;
         // either one missing is enough to fail.
         m.add_player_id_list()->set_gameid(2);
         return m.IsInitialized();
       },
       false},
      {"persistent read reply without result",
       [] {
         GetPlayerPersistentDatasResponse m;
         m.add_key_value_list()->set_common_key("k");
         return m.IsInitialized();
       },
       false},
      {"players' read with a key and no players",
       [] {
         GetPlayersDataRequest m;
         // No player is added: an empty repeated field is valid to protobuf, so code that needs at
         // least one player has to check the list itself.
         m.mutable_key_value()->set_common_key("k");
         return m.IsInitialized();
       },
       true},
      {"player read reply with a node lacking its key",
       [] {
         GetPlayerDatasResponse m;
         m.set_result(0);
         m.add_key_value_list()->set_common_value("v");
         return m.IsInitialized();
       },
       false},
      {"empty word check",
       [] {
         CheckDirtyWordsRequest m;
         // An empty string is still an element. The size check below confirms it was kept, which
         // IsInitialized() alone would not show.
         m.add_input_list("");
         return m.IsInitialized() && m.input_list_size() == 1;
       },
       true},
      {"word check reply without result",
       [] {
         CheckDirtyWordsResponse m;
         m.add_check_result_list()->set_input("x");
         return m.IsInitialized();
       },
       false},
  };
  // EXPECT_EQ lets the remaining cases run after a failure, and the streamed text names the case
  // that failed.
  for (const Case& c : kCases) EXPECT_EQ(c.initialized(), c.expected) << c.what;
}

// Each tag byte is the field number times 8 plus the wire type, 0 for a varint and 2 for
// length-delimited data. So 0x20 is field 4 as a varint, and 0x12 is field 2 followed by a length.
TEST(PersonalGamedataMessageTest, PresenceOnTheWire) {
  struct Case {
    const char* what;
    std::function<std::string()> build;
    const char* hex;
  } const kCases[] = {
      {"clear with notify true leaves only_custom out",
       [] {
         ClearPlayerDatasRequest m;
         // Both calls return the same submessage, so the id gathers the two values: 12 04 opens
         // field 2 with four bytes, 08 01 10 02. Then 20 01 is the notify flag. Field 3,
         // only_custom, would have appeared between them as 18 and a value.
         m.mutable_player_id()->set_velkid(1);
         m.mutable_player_id()->set_gameid(2);
         m.set_notify_friends_when_changed(true);
         return m.SerializeAsString();
       },
       "12 04 08 01 10 02 20 01"},
      {"notify set to false is written",
       [] {
         SetPlayerDatasRequest m;
         m.set_notify_friends_when_changed(false);
         // The partial form skips the required-field check, which this message would not pass
         // because player_id is missing. The output holds just the flag: tag 20, value 00, written
         // although it equals the default.
         return m.SerializePartialAsString();
       },
       "20 00"},
      {"notify never set is not",
       [] { return SetPlayerDatasRequest().SerializePartialAsString(); }, ""},
      {"next_index set to 0 is written",
       [] {
         GetPlayerAllDatasRequest m;
         // Tag 18 is field 3, so next_index has number 3 in this request but 6 in the reply's
         // table above. Setting 0 marks it present, so a receiver can tell an explicit 0 from no
         // index.
         m.set_next_index(0);
         return m.SerializePartialAsString();
       },
       "18 00"},
      {"a game-server write: server, then one node per pair",
       [] {
         SetGameServerDatasRequest m;
         m.mutable_game_server_id()->set_velkid(5);
         m.mutable_game_server_id()->set_gameid(6);
         // The node is written as 1A 06, field 3 with six bytes: 0A 01 6B is the key "k" and 1A 01
         // 76 the value "v". The inner 1A is the node's own field 3, not another list element.
         auto* node = m.add_key_value_list();
         node->set_common_key("k");
         node->set_common_value("v");
         return m.SerializeAsString();
       },
       "12 04 08 05 10 06 1A 06 0A 01 6B 1A 01 76"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Hex(c.build()), c.hex) << c.what;

  // Getters on unset fields return the defaults, so an unset flag and one set to false read alike;
  // the difference shows only in has_ methods and in the bytes above.
  ClearPlayerDatasRequest clear;
  EXPECT_EQ(clear.only_custom(), 0u);
  EXPECT_FALSE(SetPlayerDatasRequest().notify_friends_when_changed());

  // A node's field 2 is none of the schema's: kept, and written back after
  // the declared fields.
  CommonKeyValueNode node;
  // The input puts field 2 ("x") ahead of the key, and the output below has them the other way
  // round. Bytes holding unknown fields therefore need not survive a round trip in the same order.
  ASSERT_TRUE(node.ParseFromString(Unhex("12 01 78 0A 01 6B")));
  EXPECT_EQ(node.common_key(), "k");
  EXPECT_EQ(Hex(node.SerializeAsString()), "0A 01 6B 12 01 78");

  // A verdict outside the enumeration stays unknown.
  CheckResult verdict;
  ASSERT_TRUE(verdict.ParseFromString(Unhex("10 02")));
  EXPECT_EQ(verdict.result_flag(), MSG_FLAG_DIRTY);
  // ParseFromString clears the message first, so the earlier verdict of 2 cannot linger. The parse
  // succeeds although 7 is undeclared; the value goes to the unknown fields instead of
  // result_flag.
  ASSERT_TRUE(verdict.ParseFromString(Unhex("10 07")));
  EXPECT_FALSE(verdict.has_result_flag());
  // The getter falls back to the first enum value, which is the normal verdict. Code that must
  // tell an unrecognized verdict from a normal one has to ask has_result_flag() first.
  EXPECT_EQ(verdict.result_flag(), MSG_FLAG_NORMAL);
  EXPECT_EQ(Hex(verdict.SerializeAsString()), "10 07");
  // The declared values run from 0 to 2, so these two lines sit on either side of the upper edge.
  EXPECT_TRUE(EnumUicMsgResultFlag_IsValid(2));
  EXPECT_FALSE(EnumUicMsgResultFlag_IsValid(3));
}

}  // namespace
}  // namespace velk
