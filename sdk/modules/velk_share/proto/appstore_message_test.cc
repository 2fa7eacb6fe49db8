/*
 * Checks the compiled app store schema against a written copy of it, then checks that the messages
 * behave on the wire as that copy implies. The schema tests walk from a descriptor to the imports,
 * message order, fields and enum numbers. The wire tests send messages through setters and Hex, or
 * hex bytes through Unhex and the parser. The expected bytes contain tags derived from the field
 * numbers in the table, so renumbering a field affects both the table and the byte strings.
 */
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/appstore_message.pb.h"

namespace velk {
namespace {

using schema_test::ExpectEnum;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// GameCredential serves only as an entry point here: its descriptor leads to the descriptor of the
// whole .proto, which holds the package, the imports and the messages.
TEST(AppstoreMessageTest, FileImportsTheCommonFile) {
  const auto* file = GameCredential::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/appstore_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // This is an assertion because dependency(0) is indexed next, and the test has to stop first if
  // the import is gone.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  schema_test::ExpectMessageOrder(
      file,
      {"GameTicket", "GameCredential", "UserGameInfo", "QueryUserGameRequest",
       "QueryUserGameResponse", "AuthSessionTicket", "AuthSessionCredential",
       "GetAuthSessionCredentialRequest", "GetAuthSessionCredentialResponse",
       "VerifyAuthSessionCredentialRequest",
       "VerifyAuthSessionCredentialResponse", "AnonymousServerCredential",
       "GetAnonymousServerCredentialRequest",
       "GetAnonymousServerCredentialResponse"});
}

// A row reads message, field number, label, type and field name. The numbers may have gaps, as in
// UserGameInfo, which goes from 1 to 3 to 6. The binary format identifies a field by its number
// alone, so closing a gap would change how already written bytes are read.
TEST(AppstoreMessageTest, MessagesHaveTheirFields) {
  ExpectFields({
      {"velk.GameTicket", 1, "required", "uint64", "velkid"},
      {"velk.GameTicket", 2, "required", "uint64", "game_id"},
      {"velk.GameTicket", 3, "required", "uint32", "ticket_expire_time"},
      {"velk.GameCredential", 1, "required", "uint64", "velkid"},
      {"velk.GameCredential", 2, "required", "uint64", "game_id"},
      {"velk.GameCredential", 3, "optional", "uint64", "key_id"},
      {"velk.GameCredential", 4, "optional", "bytes", "session_key"},
      {"velk.GameCredential", 5, "required", "bytes", "encrypted_game_ticket"},
      {"velk.GameCredential", 6, "optional", "uint32", "ticket_expire_time"},
      {"velk.GameCredential", 7, "optional", "uint32", "server_random"},
      {"velk.UserGameInfo", 1, "required", "uint64", "game_id"},
      {"velk.UserGameInfo", 3, "required", "uint64", "velkid"},
      {"velk.UserGameInfo", 6, "optional", "velk.GameCredential",
       "game_credential"},
      {"velk.QueryUserGameRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.QueryUserGameRequest", 2, "required", "uint64", "xkqid"},
      {"velk.QueryUserGameRequest", 3, "required", "uint64", "game_id"},
      {"velk.QueryUserGameRequest", 4, "optional",
       "velk.EnumPlayGameTerminalType", "terminal_type"},
      {"velk.QueryUserGameRequest", 5, "optional", "bool", "is_operation"},
      {"velk.QueryUserGameRequest", 6, "optional", "bool", "no_credential"},
      {"velk.QueryUserGameRequest", 8, "optional", "uint32", "client_random"},
      {"velk.QueryUserGameResponse", 1, "required", "int32", "result"},
      {"velk.QueryUserGameResponse", 2, "optional", "velk.UserGameInfo",
       "user_game"},
      {"velk.QueryUserGameResponse", 3, "optional", "uint32", "server_time"},
      {"velk.AuthSessionTicket", 1, "required", "int32", "random"},
      {"velk.AuthSessionTicket", 2, "optional", "uint64", "gameid"},
      {"velk.AuthSessionTicket", 3, "optional", "uint64", "velkid"},
      {"velk.AuthSessionTicket", 4, "optional", "uint32", "create_time"},
      {"velk.AuthSessionCredential", 1, "optional", "uint64", "gameid"},
      {"velk.AuthSessionCredential", 2, "optional", "uint64", "velkid"},
      {"velk.AuthSessionCredential", 3, "optional", "uint64", "keyid"},
      {"velk.AuthSessionCredential", 4, "optional", "bytes",
       "encrypted_auth_session_ticket"},
      {"velk.GetAuthSessionCredentialRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.GetAuthSessionCredentialRequest", 2, "required", "uint64",
       "gameid"},
      {"velk.GetAuthSessionCredentialRequest", 3, "optional", "uint64",
       "velkid"},
      {"velk.GetAuthSessionCredentialResponse", 1, "required", "int32",
       "result"},
      {"velk.GetAuthSessionCredentialResponse", 2, "optional",
       "velk.AuthSessionCredential", "auth_sesson_credential"},
      {"velk.VerifyAuthSessionCredentialRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.VerifyAuthSessionCredentialRequest", 2, "optional",
       "velk.AuthSessionCredential", "auth_sesson_credential"},
      {"velk.VerifyAuthSessionCredentialResponse", 1, "required", "int32",
       "result"},
      {"velk.VerifyAuthSessionCredentialResponse", 2, "optional", "uint64",
       "gameid"},
      {"velk.VerifyAuthSessionCredentialResponse", 3, "optional", "uint64",
       "velkid"},
      {"velk.AnonymousServerCredential", 1, "required", "uint64", "velkid"},
      {"velk.AnonymousServerCredential", 2, "required", "uint64", "game_id"},
      {"velk.AnonymousServerCredential", 3, "optional", "uint64", "keyid"},
      {"velk.AnonymousServerCredential", 4, "optional", "bytes", "session_key"},
      {"velk.AnonymousServerCredential", 5, "optional", "uint32",
       "create_time"},
      {"velk.AnonymousServerCredential", 6, "required", "bytes",
       "encrypted_ticket"},
      {"velk.GetAnonymousServerCredentialRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.GetAnonymousServerCredentialRequest", 2, "required", "uint64",
       "velkid"},
      {"velk.GetAnonymousServerCredentialRequest", 3, "required", "uint64",
       "gameid"},
      {"velk.GetAnonymousServerCredentialResponse", 1, "required", "int32",
       "result"},
      {"velk.GetAnonymousServerCredentialResponse", 2, "optional",
       "velk.AnonymousServerCredential", "credential"},
  });
}

TEST(AppstoreMessageTest, EnumerationsAndTheirValidNumbers) {
  ExpectEnum(EnumPlayGameTerminalType_descriptor(),
             {{"EnumPlayGameTerminalType_All", 0},
              {"EnumPlayGameTerminalType_Desktop", 1},
              {"EnumPlayGameTerminalType_Console", 2},
              {"EnumPlayGameTerminalType_Web", 4}});
  ExpectEnum(EnumGameType_descriptor(), {{"EnumGameType_Invalid", -1},
                                         {"EnumGameType_Game", 0},
                                         {"EnumGameType_Dlc", 1},
                                         {"EnumGameType_Bundle", 2}});
  // The number 3 lies in the gap between Console (2) and Web (4). Validity follows the declared
  // numbers, not the range they span, which is also why -1 is valid for EnumGameType.
  EXPECT_FALSE(EnumPlayGameTerminalType_IsValid(3));
  EXPECT_TRUE(EnumGameType_IsValid(-1));
  EXPECT_FALSE(EnumGameType_IsValid(3));
}

TEST(AppstoreMessageTest, CredentialStoreRequestCarriesFields238) {
  QueryUserGameRequest request;
  request.set_xkqid(5);
  request.set_game_id(6);
  request.set_client_random(7);
  // A tag is the field number shifted left by three, plus the wire type. For client_random, 8 << 3
  // | 0 gives 40, followed by the value 07.
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 05 18 06 40 07");

  QueryUserGameRequest parsed;
  // The input carries terminal_type twice, first 4 and then 3. The last occurrence of a singular
  // field normally wins, but 3 is undeclared and goes to the unknown fields, so the earlier 4
  // stays.
  ASSERT_TRUE(parsed.ParseFromString(Unhex("10 05 18 06 20 04 20 03")));
  EXPECT_EQ(parsed.terminal_type(), EnumPlayGameTerminalType_Web);
}

// ParseFromString checks required fields through the whole tree, so a gap inside an optional
// submessage fails the outer message too. In the complete credential case, 12 0C opens a user game
// of twelve bytes, 32 06 opens a credential of six bytes inside it, and 2A 00 is a ticket of
// length zero. A present but empty bytes field satisfies the requirement.
TEST(AppstoreMessageTest, ResponseParsesOnlyWhenItsTreeIsComplete) {
  struct Case {
    const char* name;
    const char* hex;
    bool parses;
  } const kCases[] = {
      {"result only", "08 00", true},
      {"no result", "18 01", false},
      {"user game complete", "08 00 12 04 08 01 18 02", true},
      {"user game without velkid", "08 00 12 02 08 01", false},
      // game_credential with velkid, game_id and a present empty ticket
      {"credential complete", "08 00 12 0C 08 01 18 02 32 06 08 02 10 03 2A 00",
       true},
      {"credential without ticket", "08 00 12 0A 08 01 18 02 32 04 08 02 10 03",
       false},
  };
  for (const Case& c : kCases) {
    QueryUserGameResponse response;
    EXPECT_EQ(response.ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }

  AnonymousServerCredential anonymous;
  EXPECT_FALSE(anonymous.ParseFromString(Unhex("08 01 10 02")));
  // The added 32 00 is field 6, encrypted_ticket, with length zero. Parsing clears the message
  // first, so this call does not build on what the failed one left behind.
  EXPECT_TRUE(anonymous.ParseFromString(Unhex("08 01 10 02 32 00")));
}

TEST(AppstoreMessageTest, DefaultsAndUnknownEnumNumbers) {
  // Reading an unset submessage returns its default instance, not null, so the chained getter ends
  // at 0.
  EXPECT_EQ(UserGameInfo().game_credential().velkid(), 0u);
  // Every field of this message is optional, so even an empty one counts as complete.
  EXPECT_TRUE(AuthSessionCredential().IsInitialized());
  EXPECT_EQ(QueryUserGameRequest().terminal_type(),
            EnumPlayGameTerminalType_All);

  QueryUserGameRequest request;
  ASSERT_TRUE(request.ParseFromString(Unhex("10 01 18 02 20 03")));
  // An undeclared number leaves the field unset, yet it survives as an unknown field and is
  // written out again below.
  EXPECT_FALSE(request.has_terminal_type());
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 01 18 02 20 03");
}

}  // namespace
}  // namespace velk
