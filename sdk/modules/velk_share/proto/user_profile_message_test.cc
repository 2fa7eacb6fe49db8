/*
 * Pins down both the schema and the wire behaviour of the user profile messages. The schema tests
 * compare file declarations directly and send compact text rows through ExpectMessages, which
 * expands them into full field rows for the shared checker. The remaining tests fill or parse real
 * messages and compare them with bytes written as hex text, covering defaults, required fields,
 * undeclared enum numbers, integer widths and repeated fields. Each test creates its own messages,
 * so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/user_profile_message.pb.h"

namespace velk {
namespace {

using schema_test::ExpectEnum;
using schema_test::FieldRow;
using schema_test::Hex;
using schema_test::Unhex;

// One message as "number label type name [default]" lines; a type without a
// point is a scalar, "Stamp" is the common stamp and any other name a type of
// this file.
struct MessageRows {
  // Written without the package, since ExpectMessages puts "velk." in front.
  const char* message;
  // Words are split at white space, so a default that contains a space, or an empty string
  // default, cannot be written in this form.
  std::vector<const char*> fields;
};

// Turns every text line into one FieldRow and checks them all in a single call at the end. The
// rows are built from C string pointers, so the text behind them is stored in texts, which
// outlives that call.
void ExpectMessages(const std::vector<MessageRows>& messages) {
  // Adding to the end of a deque leaves its existing elements where they are. A vector would move
  // its strings as it grows, and pointers taken earlier with c_str() could then dangle, above all
  // for short strings kept inside the string object.
  std::deque<std::string> texts;  // keeps the row strings in place
  std::vector<FieldRow> rows;
  for (const MessageRows& m : messages) {
    // Stored once per message, and its pointer is shared by all rows of that message.
    texts.push_back(std::string("velk.") + m.message);
    const char* full_name = texts.back().c_str();
    for (const char* line : m.fields) {
      // For example, "5 optional uint32 limit 50" yields 5, optional, uint32, limit and 50. A line
      // of four words just leaves default_text empty. A malformed line raises no error here, and
      // shows up only as a row that does not match the schema.
      std::istringstream in(line);
      int number = 0;
      std::string label, type, name, default_text;
      in >> number >> label >> type >> name >> default_text;
      // Stamp has to be handled before the capital letter rule, which would otherwise turn it into
      // velk.Stamp. By that rule UserProfile becomes velk.UserProfile, while uint64 starts in
      // lower case and stays as it is. The cast is there because isupper is undefined for negative
      // char values.
      if (type == "Stamp") {
        type = "velk.SessionStamp";
      } else if (!type.empty() &&
                 std::isupper(static_cast<unsigned char>(type[0]))) {
        type = "velk." + type;
      }
      texts.push_back(label);
      const char* label_text = texts.back().c_str();
      texts.push_back(type);
      const char* type_text = texts.back().c_str();
      texts.push_back(name);
      const char* name_text = texts.back().c_str();
      // Null stands for a row that names no default, which keeps it distinct from one that spells
      // out 0 or false.
      const char* default_ptr = nullptr;
      if (!default_text.empty()) {
        texts.push_back(default_text);
        default_ptr = texts.back().c_str();
      }
      rows.push_back(
          {full_name, number, label_text, type_text, name_text, default_ptr});
    }
  }
  schema_test::ExpectFields(rows);
}

// Order matters as well as content: the enums below are fetched by their position in the file, so
// declaring a new one between them shifts the later indexes.
TEST(UserProfileMessageTest, FileDeclaresItsEnumerationsAndMessagesInOrder) {
  const auto* file = GetIPCountryInfoRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/user_profile_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // Stops the test before dependency(0) is read when there is no import.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(file, {"UserProfile",
                                         "GetBatchUserProfileRequest",
                                         "GetBatchUserProfileResponse",
                                         "GetUserFriendListRequest",
                                         "VelkIdXkqIdPair",
                                         "FriendId",
                                         "GetUserFriendListResponse",
                                         "UserFriendInfo",
                                         "QueryUserFriendListRequest",
                                         "QueryUserFriendListResponse",
                                         "GetUserCountryInfoRequest",
                                         "GetUserCountryInfoResponse",
                                         "GetIPCountryInfoRequest",
                                         "GetIPCountryInfoResponse",
                                         "GetFriendPlayedGameListRequest",
                                         "UserPlayedGame",
                                         "GetFriendPlayedGameListResponse",
                                         "GetPlayedTimeLengthRequest",
                                         "GamePlayedTimeLength",
                                         "GetPlayedTimeLengthResponse",
                                         "BatchGetPlayedTimeLengthRequest",
                                         "UserPlayedGameTimeLength",
                                         "BatchGetPlayedTimeLengthResponse",
                                         "GameInfo",
                                         "GetPurchasedTimeLengthRequest",
                                         "GetPurchasedTimeLengthResponse",
                                         "GetUserOnlineStatusRequest",
                                         "OnlineStatus",
                                         "GetUserOnlineStatusResponse",
                                         "GetUserRefundInfoRequest",
                                         "UserGameRefundInfo",
                                         "GetUserRefundInfoResponse",
                                         "QueryUsersIsAdultRequest",
                                         "QueryUsersIsAdultResponse",
                                         "GameInfoItem",
                                         "GetUserCreditRequest",
                                         "GetUserCreditResponse"});
  // Guards the indexes 0 to 4 used below.
  ASSERT_EQ(file->enum_type_count(), 5);
  ExpectEnum(file->enum_type(0), {{"kOnlineStateUnknown", 0},
                                  {"kOnlineStateOffLine", 1},
                                  {"kOnlineStateOnLine", 2}});
  ExpectEnum(file->enum_type(1),
             {{"kRequestTypeNoRequest", 0}, {"kRequestTypeFriendOnly", 1}});
  // This enum has no zero value, so an unset field of this type reads as 1, and a 0 on the wire
  // counts as undeclared. Later tests check both.
  ExpectEnum(file->enum_type(2), {{"kEnumUserFriendListTypeLumora", 1},
                                  {"kEnumUserFriendListTypePingo", 2}});
  ExpectEnum(file->enum_type(3), {{"kIsAdultResultNo", 0},
                                  {"kIsAdultResultYes", 1},
                                  {"kIsAdultResultNotReject", 2},
                                  {"kIsAdultResultTimeout", 3},
                                  {"kIsAdultResultConflict", 4},
                                  {"kIsAdultResultInnerError", 5},
                                  {"kIsAdultResultPartError", 6}});
  ExpectEnum(file->enum_type(4), {{"kUserCreditModifyReasonPurchase", 0},
                                  {"kUserCreditModifyReasonRefundApply", 1},
                                  {"kUserCreditModifyReasonRefundFailed", 2},
                                  {"kUserCreditModifyReasonRefundCancel", 3}});
}

// Field numbers identify the data on the wire, so the gaps in UserProfile, from 3 to 10 and from
// 12 to 20, are part of the contract and must not be closed up.
TEST(UserProfileMessageTest,
     ProfileFriendListAndCountryMessagesHaveTheirFields) {
  // A fifth word is a default declared in the schema. The descriptor keeps a declared 0 apart from
  // the implied zero of a field without one, although both read the same. The type of result also
  // varies: QueryUserFriendListResponse has a signed int32 and can carry negative codes, while the
  // other replies in this table use uint32.
  ExpectMessages({
      {"UserProfile",
       {"1 optional uint64 velkid", "2 optional uint64 xkqid",
        "3 optional uint64 uin", "10 optional uint32 state",
        "11 optional EnumOnLineState online_flag",
        "12 optional uint32 online_state", "20 optional string nick_name",
        "21 optional string avatar_url", "22 optional uint32 gender",
        "23 optional string personalized_signature",
        "30 optional uint32 velk_level"}},
      {"GetBatchUserProfileRequest",
       {"1 optional Stamp stamp", "2 required uint64 gameid",
        "3 repeated UserProfile user_profile_list",
        "4 optional uint64 self_velkid", "5 optional uint64 self_xkqid",
        "6 optional EnumRequestType request_type kRequestTypeNoRequest"}},
      {"GetBatchUserProfileResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 gameid", "4 repeated UserProfile user_profile_list",
        "5 optional uint64 self_velkid", "6 optional uint64 self_xkqid",
        "7 optional EnumRequestType request_type"}},
      {"GetUserFriendListRequest",
       {"1 optional Stamp stamp", "2 optional uint64 gameid 0",
        "3 optional uint64 velkid", "4 optional uint64 xkqid",
        "5 optional uint32 dont_use_cache 0",
        "6 optional uint32 need_showid 0"}},
      {"VelkIdXkqIdPair",
       {"1 optional uint64 velkid", "2 optional uint64 xkqid"}},
      {"FriendId",
       {"1 optional uint64 velkid", "2 optional uint64 xkqid",
        "3 optional uint64 showid"}},
      {"GetUserFriendListResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 gameid", "4 optional uint64 velkid",
        "5 optional uint64 xkqid", "6 repeated uint64 friend_xkqid_list",
        "7 repeated uint64 friend_velkid_list",
        "8 repeated VelkIdXkqIdPair velk_xkq_id_pair",
        "9 optional uint32 dont_use_cache",
        "10 repeated FriendId friend_id_list"}},
      {"UserFriendInfo",
       {"1 optional uint64 velkid", "2 optional uint32 online_state",
        "3 optional uint32 game_playing_state"}},
      {"QueryUserFriendListRequest",
       {"1 optional Stamp stamp", "2 optional uint64 xkqid",
        "3 optional uint64 gameid", "4 optional uint32 start_index 0",
        "5 optional uint32 limit 50", "6 optional EnumUserFriendListType type",
        "7 optional string tag", "8 optional bool need_state false"}},
      {"QueryUserFriendListResponse",
       {"1 required int32 result", "2 optional uint32 next_start_index",
        "3 optional EnumUserFriendListType type", "4 optional string tag",
        "5 repeated UserFriendInfo friend_infos"}},
      {"GetUserCountryInfoRequest",
       {"1 optional Stamp stamp", "2 optional uint64 gameid 0",
        "3 optional uint64 velkid", "4 optional uint64 xkqid"}},
      {"GetUserCountryInfoResponse",
       {"1 required uint32 result", "2 optional string country_code",
        "3 optional string currency_code"}},
      {"GetIPCountryInfoRequest",
       {"1 optional Stamp stamp", "2 optional string ip_addr"}},
      {"GetIPCountryInfoResponse",
       {"1 required uint32 result", "2 optional string country_code",
        "3 optional string currency_code"}},
  });
}

// UserGameRefundInfo repeats every field of GameInfo under the same number and type, then adds 20,
// 40 and 41. The width test further down depends on this when it parses the same bytes as either
// message.
TEST(UserProfileMessageTest,
     PlayTimeStatusRefundAndCreditMessagesHaveTheirFields) {
  // Where a row is too long it is split into two adjacent literals, which the compiler joins. The
  // space at the end of the first half is needed, or the type and the field name would merge into
  // one word. In the game records velkid and velk_id are separate fields, 32 and 64 bits wide.
  ExpectMessages({
      {"GetFriendPlayedGameListRequest",
       {"1 optional Stamp stamp", "2 required uint64 gameid",
        "3 required uint64 velkid", "4 required uint64 friend_velkid"}},
      {"UserPlayedGame",
       {"1 required uint64 gameid", "2 optional uint32 login_time",
        "3 optional uint32 first_play_time", "4 optional uint32 last_play_time",
        "5 optional uint32 duration"}},
      {"GetFriendPlayedGameListResponse",
       {"1 required uint32 result", "2 optional uint64 gameid",
        "3 optional uint64 velkid", "4 optional uint64 friend_velkid",
        "5 repeated UserPlayedGame friend_played_game_list"}},
      {"GetPlayedTimeLengthRequest",
       {"1 optional Stamp stamp", "2 required uint64 xkqid",
        "3 repeated uint64 gameid_list"}},
      {"GamePlayedTimeLength",
       {"1 required uint32 state", "2 required uint64 gameid",
        "3 optional uint32 played_time_length", "4 optional uint32 login_time",
        "5 optional uint32 first_play_time"}},
      {"GetPlayedTimeLengthResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 xkqid",
        "4 repeated GamePlayedTimeLength game_played_time_length_list"}},
      {"BatchGetPlayedTimeLengthRequest",
       {"1 optional Stamp stamp", "2 required uint64 gameid",
        "3 repeated uint64 xkqid_list"}},
      {"UserPlayedGameTimeLength",
       {"1 required uint32 state", "2 required uint64 xkqid",
        "3 optional uint32 played_time_length", "4 optional uint32 login_time",
        "5 optional uint32 first_play_time"}},
      {"BatchGetPlayedTimeLengthResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 gameid",
        "4 repeated UserPlayedGameTimeLength "
        "user_played_game_time_length_list"}},
      {"GameInfo",
       {"1 required uint32 state", "2 required uint64 gameid",
        "3 optional uint32 game_type", "4 optional uint32 sub_game_type",
        "5 optional uint64 master_gameid",
        "6 optional uint32 gameid_release_time", "7 optional uint32 velkid",
        "8 optional uint64 velk_id", "21 optional uint32 purchased_time_length",
        "24 optional uint32 type"}},
      {"GetPurchasedTimeLengthRequest",
       {"1 optional Stamp stamp", "2 required uint64 xkqid",
        "3 repeated uint64 gameid_list"}},
      {"GetPurchasedTimeLengthResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 xkqid", "4 repeated GameInfo game_info_list"}},
      {"GetUserOnlineStatusRequest",
       {"1 optional Stamp stamp", "2 required uint64 xkqid"}},
      {"OnlineStatus",
       {"1 required uint32 state", "2 optional EnumOnLineState xkq_online_flag",
        "3 repeated uint64 online_game_list", "4 optional string nick_name",
        "5 optional string avatar_url", "6 optional uint32 gender",
        "7 optional string personalized_signature"}},
      {"GetUserOnlineStatusResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 xkqid", "4 optional OnlineStatus online_status"}},
      {"GetUserRefundInfoRequest",
       {"1 optional Stamp stamp", "2 optional uint64 xkqid",
        "3 repeated uint64 gameid_list",
        "4 optional bool get_online_status false"}},
      {"UserGameRefundInfo",
       {"1 required uint32 state", "2 required uint64 gameid",
        "3 optional uint32 game_type", "4 optional uint32 sub_game_type",
        "5 optional uint64 master_gameid",
        "6 optional uint32 gameid_release_time", "7 optional uint32 velkid",
        "8 optional uint64 velk_id", "20 optional uint32 played_time_length",
        "21 optional uint32 purchased_time_length", "24 optional uint32 type",
        "40 optional EnumOnLineState xkq_online_flag kOnlineStateOffLine",
        "41 optional EnumOnLineState game_online_flag kOnlineStateOffLine"}},
      {"GetUserRefundInfoResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 xkqid",
        "4 repeated UserGameRefundInfo user_game_refund_info_list"}},
      {"QueryUsersIsAdultRequest",
       {"1 optional Stamp stamp", "2 optional uint64 xkqid",
        "3 optional uint64 gameid 0", "4 optional uint64 velkid",
        "5 optional string skey", "6 optional string murmel_openid",
        "7 optional string murmel_accesstoken",
        "8 optional string murmel_ctt"}},
      {"QueryUsersIsAdultResponse",
       {"1 required uint32 result", "2 optional Stamp stamp",
        "3 optional uint64 xkqid", "4 optional uint64 gameid",
        "5 optional uint64 velkid", "6 optional EnumIsAdultResult is_adult",
        "7 optional string murmel_openid"}},
      {"GameInfoItem",
       {"1 optional uint32 game_type", "2 optional uint64 gameid",
        "3 optional uint64 master_gameid",
        "4 repeated uint64 bundle_gameid_list"}},
      {"GetUserCreditRequest",
       {"1 optional Stamp stamp", "2 required uint64 xkqid"}},
      {"GetUserCreditResponse",
       {"1 required uint32 result", "2 optional uint64 xkqid",
        "3 optional uint32 user_credit_value"}},
  });
}

// Reading a default never marks the field as present. That is why the request still serializes to
// nothing after its getters have been called, and why a field set to its default value is
// nevertheless written.
TEST(UserProfileMessageTest, DefaultsReadWithoutBeingWritten) {
  QueryUserFriendListRequest request;
  EXPECT_EQ(request.limit(), 50u);
  // No default is declared for type, so the first enum value is returned.
  EXPECT_EQ(request.type(), kEnumUserFriendListTypeLumora);
  EXPECT_EQ(request.start_index(), 0u);
  EXPECT_FALSE(request.need_state());
  EXPECT_EQ(request.SerializeAsString(), "");
  request.set_start_index(0);  // the first page names its start explicitly
  // The tag is the field number shifted left by three bits plus the wire type: 4 * 8 + 0 = 32, or
  // 20 in hex. The value 00 follows.
  EXPECT_EQ(Hex(request.SerializeAsString()), "20 00");

  UserGameRefundInfo refund;
  EXPECT_EQ(refund.xkq_online_flag(), kOnlineStateOffLine);
  EXPECT_EQ(refund.game_online_flag(), kOnlineStateOffLine);
  refund.set_xkq_online_flag(kOnlineStateOnLine);
  // Clear restores the declared default, which is 1 for this field, rather than zeroing the
  // storage.
  refund.Clear();
  EXPECT_EQ(refund.xkq_online_flag(), kOnlineStateOffLine);
  // The same enum without a declared default falls back to its first value. An unset flag
  // therefore reads as unknown in OnlineStatus but as offline in UserGameRefundInfo.
  EXPECT_EQ(OnlineStatus().xkq_online_flag(), kOnlineStateUnknown);
  // An absent answer and an explicit "no" read alike here, so code that must tell them apart has
  // to ask for the field's presence.
  EXPECT_EQ(QueryUsersIsAdultResponse().is_adult(), kIsAdultResultNo);
}

// ParseFromString returns false when a required field is missing, even if the bytes themselves are
// well formed. The check reaches into submessages and into the entries of repeated fields.
TEST(UserProfileMessageTest, RepliesParseOnlyWithTheirRequiredFields) {
  struct Case {
    const char* name;
    // A pointer to the base class lets a single table hold different message types.
    google::protobuf::Message* message;
    const char* hex;
    bool parses;
  };
  GetIPCountryInfoResponse country;
  GetBatchUserProfileResponse profiles;
  QueryUserFriendListResponse friends;
  GetPlayedTimeLengthResponse played;
  // Several rows share one message object, which works because ParseFromString clears the old
  // content first. In the country rows, 08 00 is result 0, and 12 02 53 45 is field 2 with the two
  // bytes "SE". In the profile rows, 22 02 08 05 is field 4 holding a two-byte profile whose
  // velkid is 5. The played entry 10 07 has only gameid 7, so its missing state makes the whole
  // reply fail, while 08 00 10 07 supplies it.
  const Case kCases[] = {
      {"country with result", &country, "08 00 12 02 53 45", true},
      {"country without result", &country, "12 02 53 45", false},
      // The profile list is complete, the reply itself is not.
      {"profiles without result", &profiles, "22 02 08 05", false},
      {"profiles with result", &profiles, "08 00 22 02 08 05", true},
      // A stamp counts only when its credential carries its user id.
      {"profiles with a bare credential", &profiles, "08 00 12 02 0A 00",
       false},
      {"friends without result", &friends, "10 05", false},
      {"played entry without state", &played, "08 00 22 02 10 07", false},
      {"played entry with state", &played, "08 00 22 04 08 00 10 07", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.message->ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
  // The loop last used this object for the bytes without a result, so the good reply is parsed
  // again before its content is read.
  ASSERT_TRUE(country.ParseFromString(Unhex("08 00 12 02 53 45")));
  EXPECT_EQ(country.country_code(), "SE");
  // A negative int32 is sign-extended to 64 bits on the wire, so -1 takes ten bytes: nine FF and a
  // final 01. Reading it back keeps the low 32 bits, which gives -1 again.
  ASSERT_TRUE(
      friends.ParseFromString(Unhex("08 FF FF FF FF FF FF FF FF FF 01")));
  EXPECT_EQ(friends.result(), -1);
}

// Starting from the complete request, each further case leaves out exactly one id, which shows
// that all three are required independently of each other.
TEST(UserProfileMessageTest, RequestsAreCompleteOnlyWithTheirRequiredFields) {
  struct Case {
    const char* name;
    bool game, velk, friend_velk;
    bool complete;
  } const kCases[] = {
      {"all three", true, true, true, true},
      {"no game", false, true, true, false},
      {"no velk id", true, false, true, false},
      {"no friend", true, true, false, false},
  };
  for (const Case& c : kCases) {
    // Created anew for each case, so ids set by an earlier one cannot fill the gap being tested.
    GetFriendPlayedGameListRequest request;
    if (c.game) request.set_gameid(1);
    if (c.velk) request.set_velkid(2);
    if (c.friend_velk) request.set_friend_velkid(3);
    EXPECT_EQ(request.IsInitialized(), c.complete) << c.name;
  }
  // These requests have no required fields of their own, so an empty one is complete. A stamp,
  // once set, can still make them incomplete through the required fields inside it.
  EXPECT_TRUE(GetUserRefundInfoRequest().IsInitialized());
  EXPECT_TRUE(QueryUsersIsAdultRequest().IsInitialized());
  EXPECT_TRUE(GetIPCountryInfoRequest().IsInitialized());
}

// In proto2 an enum number the schema does not declare is put among the unknown fields instead of
// being stored in the field. The field then counts as absent and its getter returns the default,
// yet the number survives when the message is written again.
TEST(UserProfileMessageTest, UndeclaredEnumNumbersAreKeptAndWrittenAgain) {
  struct Case {
    const char* name;
    google::protobuf::Message* message;
    const char* hex;
    const char* field;
  };
  QueryUsersIsAdultResponse adult;
  // Two objects of one type are used so that friends_three still holds its own bytes when it is
  // read after the loop.
  QueryUserFriendListResponse friends_zero;
  QueryUserFriendListResponse friends_three;
  UserProfile profile;
  // Tags 30, 18 and 58 are fields 6, 3 and 11 as varints; 11 * 8 = 88, for example, is 58 in hex.
  // The replies begin with 08 00 because result is required, while UserProfile has no required
  // field and needs no such prefix.
  const Case kCases[] = {
      {"is_adult 7", &adult, "08 00 30 07", "is_adult"},
      {"type 0", &friends_zero, "08 00 18 00", "type"},
      {"type 3", &friends_three, "08 00 18 03", "type"},
      {"online_flag 3", &profile, "58 03", "online_flag"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.message->ParseFromString(Unhex(c.hex)));
    // Looking the field up by name lets the same check serve three message types. A misspelt name
    // in the table gives null, and the assertion below stops the test before reflection uses it.
    const auto* field = c.message->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(c.message->GetReflection()->HasField(*c.message, field));
    // Unknown fields are written after the known ones. The undeclared number therefore has to come
    // last in each input for the output to match it byte for byte.
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.hex);
  }
  EXPECT_EQ(adult.is_adult(), kIsAdultResultNo);
  EXPECT_EQ(friends_three.type(), kEnumUserFriendListTypeLumora);
}

// Covers how integers are cut to the width of their field, and that a repeated number field can be
// read in both its packed and its unpacked form.
TEST(UserProfileMessageTest, NumberWidthsAndRepeatedForms) {
  // Field 7 of a game record is 32 bits wide, field 8 all 64.
  const std::string wide = "08 00 10 01 38 81 80 80 80 10 40 81 80 80 80 10";
  GameInfo game;
  UserGameRefundInfo refund;
  // Bytes 38 and 40 are the tags of fields 7 and 8, and both carry the varint 81 80 80 80 10. Its
  // lowest group is 1 and its fifth is 16, shifted left by 28 bits, so the value is 2^32 + 1, or
  // 0x100000001.
  ASSERT_TRUE(game.ParseFromString(Unhex(wide)));
  ASSERT_TRUE(refund.ParseFromString(Unhex(wide)));
  // The 32-bit field keeps only the low half of that value, without a parse error, while the
  // 64-bit field below keeps all of it.
  EXPECT_EQ(game.velkid(), 1u);
  EXPECT_EQ(refund.velkid(), 1u);
  EXPECT_EQ(game.velk_id(), 0x100000001ull);
  EXPECT_EQ(refund.velk_id(), 0x100000001ull);

  GetPlayedTimeLengthRequest request;
  request.set_xkqid(9);
  // Each element is written with its own tag, 18. The last one, 300, needs two bytes: AC gives 44
  // and 02 gives 2 * 128 = 256.
  for (uint64_t id : {1, 2, 300}) request.add_gameid_list(id);
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 09 18 01 18 02 18 AC 02");
  GetPlayedTimeLengthRequest packed;
  // Here the same list comes packed: tag 1A is field 3 with a length, and its four bytes hold all
  // three numbers. Parsers must accept this form even though the field is written unpacked.
  ASSERT_TRUE(packed.ParseFromString(Unhex("10 09 1A 04 01 02 AC 02")));
  ASSERT_EQ(packed.gameid_list_size(), 3);
  EXPECT_EQ(packed.gameid_list(2), 300u);

  // No stamp here: field 2 is the 64-bit user id.
  GetUserCreditResponse credit;
  // Tag 10 is followed by the same five-byte varint as above, and the id must come back whole. Tag
  // 18 then gives field 3 the value 5.
  ASSERT_TRUE(credit.ParseFromString(Unhex("08 00 10 81 80 80 80 10 18 05")));
  EXPECT_EQ(credit.xkqid(), 0x100000001ull);
  EXPECT_EQ(credit.user_credit_value(), 5u);
}

// Calling mutable_stamp() and mutable_session_id() creates both parents on the way to the guid.
// Reading outwards in, 0A 05 is the stamp with five bytes, 12 03 the session id with three, and 0A
// 01 67 the one-letter guid "g". Since ip_addr is never set, nothing follows the stamp, and with
// no credential in it the stamp is complete as it stands.
TEST(UserProfileMessageTest, CountryRequestCarriesOnlyTheSessionGuid) {
  GetIPCountryInfoRequest request;
  request.mutable_stamp()->mutable_session_id()->set_guid("g");
  EXPECT_EQ(Hex(request.SerializeAsString()), "0A 05 12 03 0A 01 67");
}

}  // namespace
}  // namespace velk
