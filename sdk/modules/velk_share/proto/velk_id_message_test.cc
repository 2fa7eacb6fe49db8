/*
 * Pins the protobuf schema of the id lookup, id conversion and temporary id messages, first
 * through descriptors and then through the bytes they produce. The descriptor tests compare
 * imports, message order, fields and enum values with tables written out here, so a schema change
 * has to be made in both places. The remaining tests set or parse messages and compare them as hex
 * text, which covers field order, defaults, undeclared enum numbers, required fields and packed
 * input. In that hex, a field's tag is its number times 8 plus the wire type, so 08 is field 1 as
 * a varint and 2A is field 5 with a length. The tests share only a type name constant and can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/velk_id_message.pb.h"

namespace velk {
namespace {

using schema_test::EnumRow;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// Full type name expected for the stamp fields. The type is not among this file's own messages, so
// it has to come in through an import.
constexpr const char* kStamp = "velk.SessionStamp";

TEST(VelkIdMessageTest, FileImportsStoreAndCommonFiles) {
  const auto* file = IdInfo::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/velk_id_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // Guards the two indexed dependency() calls below, which need both imports to exist.
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/cs/appstore_message.proto");
  EXPECT_EQ(file->dependency(1)->name(),
            "velk/share/proto/velk_common_message.proto");
  // Message order does not affect the wire format, but it sets each message's index within the
  // file, so a message that is inserted or moved shows up here.
  schema_test::ExpectMessageOrder(file, {"GetAccountidRequest",
                                         "GetAccountidResponse",
                                         "QueryVelkidRequest",
                                         "QueryVelkidResponse",
                                         "GetXkqidRequest",
                                         "GetXkqidResponse",
                                         "GetBatchXkqidRequest",
                                         "IdInfo",
                                         "GetBatchXkqidResponse",
                                         "PlayerInfo",
                                         "GetBatchVelkidRequest",
                                         "GetBatchVelkidResponse",
                                         "TransferVelkidsToUinsRequest",
                                         "velkid_uin_pair",
                                         "TransferVelkidsToUinsResponse",
                                         "TransferUinsToVelkidsRequest",
                                         "TransferUinsToVelkidsResponse",
                                         "GetGameidListRequest",
                                         "GetGameidListResponse",
                                         "CreateDBRequest",
                                         "CreateDBResponse",
                                         "ManageAccountidResoourceRequest",
                                         "ManageAccountidResoourceResponse",
                                         "GetTempidRequest",
                                         "GetTempidResponse"});
  // Counts top-level enums only; an enum nested in a message would be counted on that message's
  // descriptor instead.
  ASSERT_EQ(file->enum_type_count(), 1);
}

// Each row gives the message, field number, label, type and field name, with a sixth entry only
// where an explicit default is expected. Every request carries an optional stamp as field 1, and
// every response has a required uint32 result as field 1 with its other fields optional or
// repeated, so a failed reply can consist of the result alone. Numbers and types are what peers
// decode by, so changing one breaks messages exchanged with older builds. Some rows, such as those
// of IdInfo, are not in number order; the wire order is tested separately below.
TEST(VelkIdMessageTest, MessagesHaveTheirFields) {
  ExpectFields({
      {"velk.GetAccountidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetAccountidRequest", 2, "required", "uint64", "game_id"},
      {"velk.GetAccountidRequest", 3, "required", "uint64", "xkq_id"},
      {"velk.GetAccountidRequest", 4, "optional", "uint32", "only_query", "0"},
      {"velk.GetAccountidResponse", 1, "required", "uint32", "result"},
      {"velk.GetAccountidResponse", 2, "optional", "uint64", "game_id"},
      {"velk.GetAccountidResponse", 3, "optional", "uint64", "xkq_id"},
      {"velk.GetAccountidResponse", 4, "optional", "uint64", "accountid"},
      {"velk.GetAccountidResponse", 5, "optional", kStamp, "stamp"},
      {"velk.GetAccountidResponse", 6, "optional", "uint64", "velkid"},
      {"velk.GetAccountidResponse", 7, "optional", "uint64", "openid"},
      {"velk.QueryVelkidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.QueryVelkidRequest", 2, "required", "uint64", "game_id"},
      {"velk.QueryVelkidRequest", 3, "required", "uint64", "xkq_id"},
      {"velk.QueryVelkidResponse", 1, "required", "uint32", "result"},
      {"velk.QueryVelkidResponse", 2, "optional", "uint64", "game_id"},
      {"velk.QueryVelkidResponse", 3, "optional", "uint64", "xkq_id"},
      {"velk.QueryVelkidResponse", 4, "optional", kStamp, "stamp"},
      {"velk.QueryVelkidResponse", 5, "optional", "uint64", "velkid"},
      {"velk.GetXkqidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetXkqidRequest", 2, "required", "uint64", "openid"},
      {"velk.GetXkqidRequest", 3, "required", "uint64", "game_id"},
      {"velk.GetXkqidResponse", 1, "required", "uint32", "result"},
      {"velk.GetXkqidResponse", 2, "optional", "uint64", "openid"},
      {"velk.GetXkqidResponse", 3, "optional", "uint64", "xkq_id"},
      {"velk.GetXkqidResponse", 4, "optional", "uint64", "game_id"},
      {"velk.GetXkqidResponse", 5, "optional", kStamp, "stamp"},
      {"velk.GetBatchXkqidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetBatchXkqidRequest", 2, "repeated", "uint64", "openid"},
      {"velk.GetBatchXkqidRequest", 3, "required", "uint64", "game_id"},
      {"velk.IdInfo", 2, "optional", "uint64", "xkq_id"},
      {"velk.IdInfo", 3, "optional", "uint64", "game_id"},
      {"velk.IdInfo", 5, "optional", "velk.EnumPlayGameTerminalType",
       "terminal_type"},
      {"velk.IdInfo", 1, "optional", "uint64", "openid"},
      {"velk.IdInfo", 4, "optional", "uint64", "velk_id"},
      {"velk.GetBatchXkqidResponse", 1, "required", "uint32", "result"},
      {"velk.GetBatchXkqidResponse", 2, "optional", kStamp, "stamp"},
      {"velk.GetBatchXkqidResponse", 3, "repeated", "uint64", "openid"},
      {"velk.GetBatchXkqidResponse", 4, "repeated", "velk.IdInfo",
       "success_ids"},
      {"velk.PlayerInfo", 1, "required", "uint64", "xkq_id"},
      {"velk.PlayerInfo", 2, "optional", "velk.EnumPlayGameTerminalType",
       "terminal_type"},
      {"velk.PlayerInfo", 3, "optional", "uint32", "error_no"},
      {"velk.GetBatchVelkidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetBatchVelkidRequest", 2, "repeated", "velk.PlayerInfo",
       "player_info"},
      {"velk.GetBatchVelkidRequest", 3, "required", "uint64", "game_id"},
      {"velk.GetBatchVelkidResponse", 1, "required", "uint32", "result"},
      {"velk.GetBatchVelkidResponse", 2, "optional", kStamp, "stamp"},
      {"velk.GetBatchVelkidResponse", 3, "repeated", "velk.PlayerInfo",
       "player_info"},
      {"velk.GetBatchVelkidResponse", 6, "optional", "uint64", "game_id"},
      {"velk.GetBatchVelkidResponse", 4, "repeated", "velk.IdInfo",
       "success_ids"},
      {"velk.GetBatchVelkidResponse", 5, "repeated", "velk.PlayerInfo",
       "fail_ids"},
      {"velk.TransferVelkidsToUinsRequest", 1, "optional", kStamp, "stamp"},
      {"velk.TransferVelkidsToUinsRequest", 2, "required", "uint64", "game_id"},
      {"velk.TransferVelkidsToUinsRequest", 3, "required", "uint64",
       "self_velk_id"},
      {"velk.TransferVelkidsToUinsRequest", 4, "repeated", "uint64",
       "query_velk_ids"},
      {"velk.velkid_uin_pair", 1, "required", "uint32", "state"},
      {"velk.velkid_uin_pair", 2, "optional", "uint64", "velk_id"},
      {"velk.velkid_uin_pair", 3, "optional", "uint64", "uin"},
      {"velk.TransferVelkidsToUinsResponse", 1, "required", "uint32", "result"},
      {"velk.TransferVelkidsToUinsResponse", 2, "optional", "uint64",
       "game_id"},
      {"velk.TransferVelkidsToUinsResponse", 3, "optional", "uint64",
       "self_velk_id"},
      {"velk.TransferVelkidsToUinsResponse", 4, "repeated", "uint64",
       "query_velk_ids"},
      {"velk.TransferVelkidsToUinsResponse", 5, "repeated",
       "velk.velkid_uin_pair", "velkid_uin_pair_list"},
      {"velk.TransferUinsToVelkidsRequest", 1, "optional", kStamp, "stamp"},
      {"velk.TransferUinsToVelkidsRequest", 2, "required", "uint64", "game_id"},
      {"velk.TransferUinsToVelkidsRequest", 3, "required", "uint64",
       "self_velk_id"},
      {"velk.TransferUinsToVelkidsRequest", 4, "repeated", "uint64",
       "query_uins"},
      {"velk.TransferUinsToVelkidsResponse", 1, "required", "uint32", "result"},
      {"velk.TransferUinsToVelkidsResponse", 2, "optional", "uint64",
       "game_id"},
      {"velk.TransferUinsToVelkidsResponse", 3, "optional", "uint64",
       "self_velk_id"},
      {"velk.TransferUinsToVelkidsResponse", 4, "repeated", "uint64",
       "query_uins"},
      {"velk.TransferUinsToVelkidsResponse", 5, "repeated",
       "velk.velkid_uin_pair", "velkid_uin_pair_list"},
      {"velk.GetGameidListRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetGameidListRequest", 2, "required", "uint64", "xkq_id"},
      {"velk.GetGameidListResponse", 1, "required", "uint32", "result"},
      {"velk.GetGameidListResponse", 2, "optional", kStamp, "stamp"},
      {"velk.GetGameidListResponse", 3, "optional", "uint64", "xkq_id"},
      {"velk.GetGameidListResponse", 4, "repeated", "uint64", "game_id_list"},
      {"velk.CreateDBRequest", 1, "optional", kStamp, "stamp"},
      {"velk.CreateDBRequest", 2, "required", "uint64", "xkq_id"},
      {"velk.CreateDBRequest", 3, "required", "uint64", "game_id"},
      {"velk.CreateDBResponse", 1, "required", "uint32", "result"},
      {"velk.CreateDBResponse", 2, "optional", kStamp, "stamp"},
      {"velk.CreateDBResponse", 3, "optional", "uint64", "xkq_id"},
      {"velk.CreateDBResponse", 4, "optional", "uint64", "game_id"},
      {"velk.ManageAccountidResoourceRequest", 1, "optional", kStamp, "stamp"},
      {"velk.ManageAccountidResoourceRequest", 2, "required", "uint64",
       "xkq_id"},
      {"velk.ManageAccountidResoourceRequest", 3, "optional", "bool",
       "new_gameid_flag", "true"},
      {"velk.ManageAccountidResoourceResponse", 1, "required", "uint32",
       "result"},
      {"velk.ManageAccountidResoourceResponse", 2, "optional", kStamp, "stamp"},
      {"velk.ManageAccountidResoourceResponse", 3, "optional", "uint64",
       "xkq_id"},
      {"velk.ManageAccountidResoourceResponse", 4, "optional", "bool",
       "new_gameid_flag"},
      {"velk.GetTempidRequest", 1, "optional", kStamp, "stamp"},
      {"velk.GetTempidRequest", 2, "required", "uint64", "game_id"},
      {"velk.GetTempidRequest", 3, "required", "velk.TEMPID_TYPES_",
       "tempid_type"},
      {"velk.GetTempidRequest", 4, "optional", "int32", "request_batch_count",
       "1"},
      {"velk.GetTempidResponse", 1, "required", "uint32", "result"},
      {"velk.GetTempidResponse", 2, "optional", "uint64", "game_id"},
      {"velk.GetTempidResponse", 3, "optional", "velk.TEMPID_TYPES_",
       "tempid_type"},
      {"velk.GetTempidResponse", 4, "optional", "uint64", "temp_id"},
      {"velk.GetTempidResponse", 5, "optional", kStamp, "stamp"},
      {"velk.GetTempidResponse", 6, "repeated", "uint64", "batch_temp_id"},
  });
}

TEST(VelkIdMessageTest, TempIdTypesRunFrom1To32) {
  // The named types take 1 to 4; the reserved ones from 5 to 32 follow a pattern and are generated
  // below.
  std::vector<EnumRow> rows = {{"TEMPID_TYPES_ROOMID", 1},
                               {"TEMPID_TYPES_ANONGAMESERVERID", 2},
                               {"TEMPID_TYPES_SESSIONTICKETID", 3},
                               {"TEMPID_TYPES_VOICEGROUPID", 4}};
  // Owns the text behind the c_str() pointers in the rows, so it has to stay alive until
  // ExpectEnum returns.
  std::vector<std::string> names;
  for (int n = 5; n <= 32; ++n) {
    names.push_back("TEMPID_TYPES_RESERVE_" + std::to_string(n));
  }
  // A second loop is needed because push_back can reallocate the vector and move its strings,
  // which may invalidate pointers taken earlier. By now names is complete. Index n - 5 maps 5 to
  // names[0] and 32 to names[27].
  for (int n = 5; n <= 32; ++n) rows.push_back({names[n - 5].c_str(), n});
  // The double underscore is correct: the enum's own name ends in an underscore and the generated
  // function adds _descriptor to it. The same holds for TEMPID_TYPES__IsValid.
  schema_test::ExpectEnum(TEMPID_TYPES__descriptor(), rows);
  EXPECT_EQ(TEMPID_TYPES__descriptor()->name(), "TEMPID_TYPES_");
  // The nearest numbers on either side of the range. As 0 is not a member, a zero can't stand for
  // an unset type.
  for (int n : {0, 33}) EXPECT_FALSE(TEMPID_TYPES__IsValid(n)) << n;
}

// Serialization goes by field number, regardless of the order of the setter calls or of the
// declarations.
TEST(VelkIdMessageTest, FieldsAreWrittenInNumberOrder) {
  IdInfo info;
  info.set_xkq_id(2);
  info.set_game_id(3);
  info.set_terminal_type(EnumPlayGameTerminalType_Desktop);
  info.set_openid(1);
  info.set_velk_id(4);
  // The setters ran for fields 2, 3, 5, 1 and 4, yet the tags come out as 08, 10, 18, 20, 28, that
  // is fields 1 to 5. The final 01 is the number of the Desktop terminal type.
  EXPECT_EQ(Hex(info.SerializeAsString()), "08 01 10 02 18 03 20 04 28 01");

  GetBatchVelkidResponse response;
  // A required field is written even when it is zero, because presence is tracked apart from the
  // value. That gives the leading 08 00.
  response.set_result(0);
  response.set_game_id(6);
  response.add_fail_ids()->set_xkq_id(5);
  // After the result comes 2A 02, field 5 with two bytes of content, holding a PlayerInfo whose
  // xkq_id is 5 (08 05). Then 30 06 is game_id, field 6, which was set before fail_ids but is
  // written after it.
  EXPECT_EQ(Hex(response.SerializeAsString()), "08 00 2A 02 08 05 30 06");
}

TEST(VelkIdMessageTest, DefaultsComeBackOnClear) {
  GetTempidRequest request;
  // An unset field reads as its schema default, here 1, so a caller that leaves the count out asks
  // for one id.
  EXPECT_EQ(request.request_batch_count(), 1);
  // No default is declared for this field, so the getter falls back to the first enum value,
  // ROOMID, which is 1.
  EXPECT_EQ(request.tempid_type(), TEMPID_TYPES_ROOMID);
  request.set_game_id(1);
  request.set_tempid_type(TEMPID_TYPES_VOICEGROUPID);
  // Only game_id (10 01) and tempid_type (18 04) are written. The batch count was never set, so
  // its default stays off the wire and the receiver applies the one from its own schema.
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 01 18 04");
  request.set_request_batch_count(9);
  // Clear restores the declared defaults instead of zeroing the fields: the count goes from 9 back
  // to 1.
  request.Clear();
  EXPECT_EQ(request.tempid_type(), TEMPID_TYPES_ROOMID);
  EXPECT_EQ(request.request_batch_count(), 1);
  // Fresh temporaries suffice here, as only the defaults are read. This flag defaults to true,
  // unlike a plain bool, so an absent flag and an explicit false mean different things.
  EXPECT_TRUE(ManageAccountidResoourceRequest().new_gameid_flag());
  EXPECT_EQ(GetAccountidRequest().only_query(), 0u);
}

// An enum number the schema does not declare neither fails the parse nor is lost. It is kept with
// the unknown fields, so a relay built with an older schema passes newer values on unchanged.
TEST(VelkIdMessageTest, UndeclaredEnumNumbersGoToUnknownFields) {
  GetTempidResponse response;
  // 18 21 is tempid_type with 0x21, or 33, one past the last declared type. The 08 00 supplies the
  // required result, without which parsing would fail for another reason.
  ASSERT_TRUE(response.ParseFromString(Unhex("08 00 18 21")));
  // Callers have to check has_tempid_type(), since the getter alone would return ROOMID here and
  // hide the unrecognized number.
  EXPECT_FALSE(response.has_tempid_type());
  EXPECT_EQ(Hex(response.SerializeAsString()), "08 00 18 21");

  IdInfo info;
  // 10 07 is xkq_id 7, and 28 03 is terminal_type 3, a number that enum does not declare.
  ASSERT_TRUE(info.ParseFromString(Unhex("10 07 28 03")));
  EXPECT_FALSE(info.has_terminal_type());
  EXPECT_EQ(Hex(info.SerializeAsString()), "10 07 28 03");
}

// Parsing returns false when a required field is absent, even if the bytes are well formed. A
// non-zero result is no parse error, so callers have to check both the return value and the
// result.
TEST(VelkIdMessageTest, RepliesNeedTheirResult) {
  struct Case {
    const char* name;
    // Points to one of the locals below and does not own it. Two rows may share a message because
    // ParseFromString clears it first.
    google::protobuf::Message* reply;
    const char* hex;
    bool parses;
  };
  QueryVelkidResponse query;
  GetXkqidResponse xkqid;
  GetBatchXkqidResponse batch;
  // 28 09 is velkid 9 in field 5 and 18 09 is xkq_id 9 in field 3. 22 02 10 01 is one success_ids
  // entry with xkq_id 1, which shows that a filled list does not make up for the missing result.
  const Case kCases[] = {
      {"velkid without result", &query, "28 09", false},
      {"velkid with failure result", &query, "08 05 28 09", true},
      {"xkqid without result", &xkqid, "18 09", false},
      {"batch result only", &batch, "08 00", true},
      {"batch without result", &batch, "22 02 10 01", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.reply->ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
  ASSERT_TRUE(query.ParseFromString(Unhex("08 05 28 09")));
  EXPECT_EQ(query.velkid(), 9u);
  // Parsing into the same object drops the velkid 9 left by the previous parse, so the getter
  // returns 0. An absent id and an id of 0 read alike; only has_velkid() tells them apart.
  ASSERT_TRUE(query.ParseFromString(Unhex("08 00")));
  EXPECT_EQ(query.velkid(), 0u);
}

// Parsers accept a repeated number field in both encodings, whichever one the schema declares, so
// a sender that packs its ids is still understood.
TEST(VelkIdMessageTest, PackedIdsReadLikeUnpacked) {
  GetBatchXkqidRequest request;
  // 12 02 01 02 is field 2 as a single block of two bytes with the ids 1 and 2, and 18 07 is the
  // required game_id.
  ASSERT_TRUE(request.ParseFromString(Unhex("12 02 01 02 18 07")));
  ASSERT_EQ(request.openid_size(), 2);
  // Writing follows the schema, where openid is not packed, so each id gets its own 10 tag and the
  // output differs from the input although the content is the same.
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 01 10 02 18 07");
}

}  // namespace
}  // namespace velk
