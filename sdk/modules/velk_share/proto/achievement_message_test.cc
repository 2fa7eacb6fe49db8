/*
 * Pins the protobuf schema for achievements and statistics, first through its descriptors and then
 * through bytes and parse results. The descriptor tests catch a renamed, renumbered or relabelled
 * field; the others show what the schema means in use: which fields a message must have, what an
 * unset field reads as, and what happens to data the schema does not know. Hex and Unhex convert
 * between wire bytes and readable text, so expected encodings can be compared tag by tag.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/achievement_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

TEST(AchievementMessageTest, FileDeclaresItsMessagesInOrder) {
  // Any message of the file would do here; its descriptor is only the way to the file descriptor.
  const auto* file = GetStatsRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  // SessionStamp, which several requests use, is not declared in this file, so it has to come
  // through this one import.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->service_count(), 0);
  // Only top-level messages are listed. The nested result and value messages are looked up by
  // their full names further down.
  schema_test::ExpectMessageOrder(file, {"AchievementMeta",
                                         "Achievement",
                                         "StatsMeta",
                                         "StatsValue",
                                         "Stats",
                                         "AchievementRequest",
                                         "AchievementResponse",
                                         "AchievementMetaRequest",
                                         "AchievementMetaResponse",
                                         "StatsRequest",
                                         "StatsResponse",
                                         "StatsMetaRequest",
                                         "StatsMetaResponse",
                                         "GetStatsRequest",
                                         "GetStatsResponse",
                                         "StoreStatsRequest",
                                         "StoreStatsResponse",
                                         "ResetStatsRequest",
                                         "ResetStatsResponse",
                                         "GetPlayerNumberRequest",
                                         "GetPlayerNumberResponse",
                                         "AchievedNumber",
                                         "GetGlobalAchievedNumberRequest",
                                         "GetGlobalAchievedNumberResponse",
                                         "GlobalStats",
                                         "GetGlobalStatsRequest",
                                         "GetGlobalStatsResponse"});
  // The numbers are what travels on the wire, so giving a name another number would change the
  // meaning of data already encoded. Value 7, used in a later test, is outside this set.
  schema_test::ExpectEnum(StatsMeta_ValueType_descriptor(),
                          {{"STATS_VALUE_TYPE_NONE", 0},
                           {"STATS_VALUE_TYPE_INT", 1},
                           {"STATS_VALUE_TYPE_FLOAT", 2},
                           {"STATS_VALUE_TYPE_AVG", 3},
                           {"STATS_VALUE_TYPE_CUSTOM", 4}});
  // The nested classes carry the outer name.
  EXPECT_EQ(StoreStatsResponse_AchievementResult::descriptor()->full_name(),
            "velk.StoreStatsResponse.AchievementResult");
  EXPECT_EQ(StoreStatsResponse_StatsResult::descriptor()->full_name(),
            "velk.StoreStatsResponse.StatsResult");
  EXPECT_EQ(GlobalStats_Value::descriptor()->full_name(),
            "velk.GlobalStats.Value");
}

TEST(AchievementMessageTest, RequestsAndResponsesHaveTheirFields) {
  // A row gives the message, field number, label, type and field name; the language row adds a
  // default value. Number and type decide the tag bytes, so changing either breaks peers that
  // still use the old schema. The label matters too: a field turned from optional to required
  // makes messages without it fail the checking parse. A new field needs a new row with a number
  // not yet used in its message.
  schema_test::ExpectFields({
      {"velk.AchievementMeta", 1, "required", "uint32", "achievement_id"},
      {"velk.AchievementMeta", 2, "optional", "string", "name"},
      {"velk.AchievementMeta", 3, "optional", "string", "display_name"},
      {"velk.AchievementMeta", 4, "optional", "string", "description"},
      {"velk.AchievementMeta", 5, "optional", "bool", "hidden"},
      {"velk.AchievementMeta", 6, "optional", "string", "achieved_icon_url"},
      {"velk.AchievementMeta", 7, "optional", "string", "unachieved_icon_url"},
      {"velk.AchievementMeta", 8, "optional", "bool", "process"},
      {"velk.AchievementMeta", 9, "optional", "uint32", "unlock_value"},
      {"velk.Achievement", 1, "required", "uint32", "achievement_id"},
      {"velk.Achievement", 2, "optional", "uint32", "unlock_time"},
      {"velk.Achievement", 3, "optional", "uint32", "current_process"},
      {"velk.Achievement", 4, "optional", "uint32", "max_process"},
      {"velk.StatsMeta", 1, "required", "uint32", "stats_id"},
      {"velk.StatsMeta", 2, "optional", "string", "name"},
      {"velk.StatsMeta", 3, "optional", "string", "display_name"},
      {"velk.StatsMeta", 4, "optional", "velk.StatsMeta.ValueType", "type"},
      {"velk.StatsMeta", 5, "optional", "uint32", "window"},
      {"velk.StatsMeta", 6, "optional", "int64", "default_value"},
      {"velk.StatsValue", 1, "required", "velk.StatsMeta.ValueType", "type"},
      {"velk.StatsValue", 2, "optional", "int64", "int_value"},
      {"velk.StatsValue", 3, "optional", "double", "float_value"},
      {"velk.StatsValue", 4, "repeated", "double", "avg_value"},
      {"velk.StatsValue", 5, "optional", "bytes", "custom_value"},
      {"velk.Stats", 1, "required", "uint32", "stats_id"},
      {"velk.Stats", 2, "optional", "velk.StatsValue", "value"},
      {"velk.AchievementRequest", 1, "required", "uint64", "velkid"},
      {"velk.AchievementRequest", 2, "required", "uint64", "gameid"},
      {"velk.AchievementRequest", 3, "optional", "uint32", "start_id"},
      {"velk.AchievementRequest", 4, "optional", "uint32", "limit"},
      {"velk.AchievementResponse", 1, "required", "int32", "retcode"},
      {"velk.AchievementResponse", 2, "optional", "string", "retmsg"},
      {"velk.AchievementResponse", 3, "repeated", "velk.Achievement",
       "achievement"},
      {"velk.AchievementMetaRequest", 1, "required", "uint64", "gameid"},
      {"velk.AchievementMetaRequest", 2, "optional", "uint32", "start_id"},
      {"velk.AchievementMetaRequest", 3, "optional", "uint32", "limit"},
      {"velk.AchievementMetaResponse", 1, "required", "int32", "retcode"},
      {"velk.AchievementMetaResponse", 2, "optional", "string", "retmsg"},
      {"velk.AchievementMetaResponse", 3, "repeated", "velk.AchievementMeta",
       "achievement_meta"},
      {"velk.StatsRequest", 1, "required", "uint64", "velkid"},
      {"velk.StatsRequest", 2, "required", "uint64", "gameid"},
      {"velk.StatsRequest", 3, "optional", "uint32", "start_id"},
      {"velk.StatsRequest", 4, "optional", "uint32", "limit"},
      {"velk.StatsResponse", 1, "required", "int32", "retcode"},
      {"velk.StatsResponse", 2, "optional", "string", "retmsg"},
      {"velk.StatsResponse", 3, "repeated", "velk.Stats", "stats"},
      {"velk.StatsMetaRequest", 1, "required", "uint64", "gameid"},
      {"velk.StatsMetaRequest", 2, "optional", "uint32", "start_id"},
      {"velk.StatsMetaRequest", 3, "optional", "uint32", "limit"},
      {"velk.StatsMetaResponse", 1, "required", "int32", "retcode"},
      {"velk.StatsMetaResponse", 2, "optional", "string", "retmsg"},
      {"velk.StatsMetaResponse", 3, "repeated", "velk.StatsMeta", "stats_meta"},
      {"velk.GetStatsRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.GetStatsRequest", 2, "optional", "velk.AchievementMetaRequest",
       "achievement_meta_req"},
      {"velk.GetStatsRequest", 3, "optional", "velk.AchievementRequest",
       "achievement_req"},
      {"velk.GetStatsRequest", 4, "optional", "velk.StatsMetaRequest",
       "stats_meta_req"},
      {"velk.GetStatsRequest", 5, "optional", "velk.StatsRequest", "stats_req"},
      {"velk.GetStatsRequest", 6, "optional", "string", "language", "zh_CN"},
      {"velk.GetStatsResponse", 1, "optional", "velk.AchievementMetaResponse",
       "achievement_meta_rsp"},
      {"velk.GetStatsResponse", 2, "optional", "velk.AchievementResponse",
       "achievement_rsp"},
      {"velk.GetStatsResponse", 3, "optional", "velk.StatsMetaResponse",
       "stats_meta_rsp"},
      {"velk.GetStatsResponse", 4, "optional", "velk.StatsResponse",
       "stats_rsp"},
      {"velk.StoreStatsRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.StoreStatsRequest", 2, "required", "uint64", "gameid"},
      {"velk.StoreStatsRequest", 3, "required", "uint64", "velkid"},
      {"velk.StoreStatsRequest", 4, "repeated", "velk.Achievement",
       "achievement"},
      {"velk.StoreStatsRequest", 5, "repeated", "velk.Stats", "stats"},
      {"velk.StoreStatsResponse", 1, "repeated",
       "velk.StoreStatsResponse.AchievementResult", "achievement_result"},
      {"velk.StoreStatsResponse", 2, "repeated",
       "velk.StoreStatsResponse.StatsResult", "stats_result"},
      {"velk.StoreStatsResponse.AchievementResult", 1, "required", "int32",
       "retcode"},
      {"velk.StoreStatsResponse.AchievementResult", 2, "optional", "string",
       "retmsg"},
      {"velk.StoreStatsResponse.AchievementResult", 3, "optional",
       "velk.Achievement", "achievement"},
      {"velk.StoreStatsResponse.StatsResult", 1, "required", "int32",
       "retcode"},
      {"velk.StoreStatsResponse.StatsResult", 2, "optional", "string",
       "retmsg"},
      {"velk.StoreStatsResponse.StatsResult", 3, "optional", "velk.Stats",
       "stats"},
      {"velk.ResetStatsRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.ResetStatsRequest", 2, "required", "uint64", "gameid"},
      {"velk.ResetStatsRequest", 3, "required", "uint64", "velkid"},
      {"velk.ResetStatsRequest", 4, "optional", "bool",
       "need_to_reset_achievement"},
      {"velk.ResetStatsRequest", 5, "optional", "bool", "need_to_reset_stats"},
      {"velk.ResetStatsResponse", 1, "optional", "int32",
       "reset_achievement_retcode"},
      {"velk.ResetStatsResponse", 2, "optional", "string",
       "reset_achievement_retmsg"},
      {"velk.ResetStatsResponse", 3, "optional", "int32",
       "reset_stats_retcode"},
      {"velk.ResetStatsResponse", 4, "optional", "string",
       "reset_stats_retmsg"},
      {"velk.GetPlayerNumberRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetPlayerNumberRequest", 2, "required", "uint64", "gameid"},
      {"velk.GetPlayerNumberResponse", 1, "required", "int32", "retcode"},
      {"velk.GetPlayerNumberResponse", 2, "optional", "string", "retmsg"},
      {"velk.GetPlayerNumberResponse", 3, "optional", "uint32",
       "online_number"},
      {"velk.GetPlayerNumberResponse", 4, "optional", "uint32",
       "offline_number"},
      {"velk.AchievedNumber", 1, "required", "uint32", "achievement_id"},
      {"velk.AchievedNumber", 2, "optional", "uint32", "number"},
      {"velk.GetGlobalAchievedNumberRequest", 1, "optional",
       "velk.SessionStamp", "stamp"},
      {"velk.GetGlobalAchievedNumberRequest", 2, "required", "uint64",
       "gameid"},
      {"velk.GetGlobalAchievedNumberRequest", 3, "optional", "uint32",
       "start_id"},
      {"velk.GetGlobalAchievedNumberRequest", 4, "optional", "uint32", "limit"},
      {"velk.GetGlobalAchievedNumberResponse", 1, "required", "int32",
       "retcode"},
      {"velk.GetGlobalAchievedNumberResponse", 2, "optional", "string",
       "retmsg"},
      {"velk.GetGlobalAchievedNumberResponse", 3, "repeated",
       "velk.AchievedNumber", "achieved_number"},
      {"velk.GlobalStats", 1, "required", "uint32", "stats_id"},
      {"velk.GlobalStats", 2, "repeated", "velk.GlobalStats.Value", "value"},
      {"velk.GlobalStats.Value", 1, "required", "uint32", "timestamp"},
      {"velk.GlobalStats.Value", 2, "required", "int64", "value"},
      {"velk.GetGlobalStatsRequest", 1, "optional", "velk.SessionStamp",
       "stamp"},
      {"velk.GetGlobalStatsRequest", 2, "required", "uint64", "gameid"},
      {"velk.GetGlobalStatsRequest", 3, "optional", "uint32", "history_days"},
      {"velk.GetGlobalStatsRequest", 4, "optional", "uint32", "start_id"},
      {"velk.GetGlobalStatsRequest", 5, "optional", "uint32", "limit"},
      {"velk.GetGlobalStatsResponse", 1, "required", "int32", "retcode"},
      {"velk.GetGlobalStatsResponse", 2, "optional", "string", "retmsg"},
      {"velk.GetGlobalStatsResponse", 3, "repeated", "velk.GlobalStats",
       "stats"},
  });
}

// A tag is the field number times 8 plus the wire type, which is 0 for integers and bools. Fields
// 2, 3 and 4 therefore start with 0x10, 0x18 and 0x20, each followed by its one-byte value.
TEST(AchievementMessageTest, ResetRequestEncodesFieldByField) {
  ResetStatsRequest request;
  request.set_gameid(2);
  request.set_velkid(1);
  request.set_need_to_reset_achievement(true);
  EXPECT_TRUE(request.IsInitialized());
  // The stamp and need_to_reset_stats were not set, so they leave no bytes at all; an unset bool
  // is not written as false.
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 02 18 01 20 01");
  // Sent all the same without its player: requests skip the check.
  request.clear_velkid();
  EXPECT_FALSE(request.IsInitialized());
  // The partial form is needed because SerializeAsString expects all required fields to be set.
  // The missing player simply drops the pair 18 01, and nothing in the bytes marks the gap.
  EXPECT_EQ(Hex(request.SerializePartialAsString()), "10 02 20 01");
}

// The default lives in the schema of whoever reads the message, not in the bytes. A sender that
// leaves the language unset relies on the receiver having the same default.
TEST(AchievementMessageTest, UnsetLanguageReadsItsDefaultAndIsNotWritten) {
  GetStatsRequest request;
  EXPECT_EQ(request.language(), "zh_CN");
  EXPECT_FALSE(request.has_language());
  EXPECT_EQ(request.SerializeAsString(), "");
  // Setting a field to its own default still marks it as present, so it is written: tag 0x32 is
  // field 6 with wire type 2, then length 5 and the characters of zh_CN.
  request.set_language("zh_CN");
  EXPECT_EQ(Hex(request.SerializeAsString()), "32 05 7A 68 5F 43 4E");
  // Another value is set first so that the check after Clear shows a real return to the default.
  request.set_language("en_US");
  request.Clear();
  EXPECT_EQ(request.language(), "zh_CN");
  // Clear also drops the presence mark, so the message is empty on the wire again.
  EXPECT_EQ(request.SerializeAsString(), "");
}

// The field is declared without packing, which decides how it is written. Protobuf parsers accept
// both forms for repeated numbers, so peers that pack the values can still be read.
TEST(AchievementMessageTest, AverageValuesAreReadPackedAndWrittenUnpacked) {
  // type AVG, then 1.0 and 2.0 packed under field 4.
  const std::string packed =
      Unhex("08 03 22 10 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40");
  // Tag 0x22 is field 4 with wire type 2, and its length 0x10 = 16 bytes holds two 8-byte
  // little-endian doubles.
  StatsValue value;
  ASSERT_TRUE(value.ParseFromString(packed));
  ASSERT_EQ(value.avg_value_size(), 2);
  EXPECT_EQ(value.avg_value(0), 1.0);
  EXPECT_EQ(value.avg_value(1), 2.0);
  // Now each double has its own tag 0x21, field 4 with wire type 1. Both forms happen to be 20
  // bytes long for two values, so comparing sizes would not tell them apart.
  EXPECT_EQ(Hex(value.SerializeAsString()),
            "08 03 21 00 00 00 00 00 00 F0 3F 21 00 00 00 00 00 00 00 40");
  // The unpacked form has to be readable as well and must give the same bytes when written again.
  StatsValue unpacked;
  ASSERT_TRUE(unpacked.ParseFromString(value.SerializeAsString()));
  EXPECT_EQ(unpacked.SerializeAsString(), value.SerializeAsString());
}

// An enum of this schema is closed: a number it does not declare is kept among the unknown fields
// instead of being stored in the field. As type is required, a newer peer that sends a new value
// type makes the whole message incomplete for this reader.
TEST(AchievementMessageTest, UnknownValueTypeStaysUnknownAndFailsTheCheck) {
  // StatsValue {type 7}.
  StatsValue value;
  // The checking parse would return false here because type ends up missing, so the partial one is
  // used.
  ASSERT_TRUE(value.ParsePartialFromString(Unhex("08 07")));
  EXPECT_FALSE(value.has_type());
  EXPECT_FALSE(value.IsInitialized());
  // The value is not lost: the unknown field is written back with its original tag and number.
  EXPECT_EQ(Hex(value.SerializePartialAsString()), "08 07");

  // The same value inside a statistics reply: the checking parse refuses it.
  GetStatsResponse response;
  StatsResponse* stats = response.mutable_stats_rsp();
  // Retcode and stats_id are set so that the missing type is the only reason for the refusal
  // below.
  stats->set_retcode(0);
  Stats* one = stats->add_stats();
  one->set_stats_id(3);
  *one->mutable_value() = value;
  // The message is incomplete, so it has to be written with the partial call as well.
  const std::string wire = response.SerializePartialAsString();
  GetStatsResponse read;
  // The check for required fields goes down through the statistics response, its entry and that
  // entry's value, so one unknown type makes the entire reply fail.
  EXPECT_FALSE(read.ParseFromString(wire));
  // The same bytes parse when the check is left out, which shows that they are well formed.
  // Parsing clears the message first, so nothing from the failed attempt remains.
  EXPECT_TRUE(read.ParsePartialFromString(wire));
  EXPECT_EQ(read.SerializePartialAsString(), wire);
}

// A message is whole when its own required fields are set and every sub-message that is present is
// whole too. An absent optional sub-message is not looked at. The rows that expect false return
// IsInitialized alone, so no other condition can cause the result; those that expect true may also
// check what unset fields read as.
TEST(AchievementMessageTest, RequiredFieldsDecideWhetherAReplyIsWhole) {
  struct Case {
    const char* what;
    std::function<bool()> initialized;
    bool expected;
  } kCases[] = {
      {"meta without its id",
       [] {
         GetStatsResponse r;
         r.mutable_achievement_meta_rsp()->set_retcode(0);
         // Adding an entry is enough to make it count, even though none of its fields is set. The
         // retcode is there, so the entry's missing achievement_id is what fails.
         r.mutable_achievement_meta_rsp()->add_achievement_meta();
         return r.IsInitialized();
       },
       false},
      {"meta response without retcode",
       [] {
         GetStatsResponse r;
         // Calling the mutable accessor already makes the sub-message present, and from then on
         // its retcode is required. Code that only wants to look should use the plain getter.
         r.mutable_achievement_meta_rsp();
         return r.IsInitialized();
       },
       false},
      {"no sub-response at all",
       [] {
         GetStatsResponse r;
         // The getter of an absent sub-message returns a default one, whose retcode reads 0 and
         // whose list is empty. That looks just like a successful empty answer, so only
         // has_achievement_meta_rsp() tells the two apart.
         return r.IsInitialized() && r.achievement_meta_rsp().retcode() == 0 &&
                r.achievement_meta_rsp().achievement_meta_size() == 0;
       },
       true},
      {"achievement state without its id",
       [] {
         AchievementResponse r;
         r.set_retcode(0);
         // An optional field such as unlock_time does not make up for the missing id.
         r.add_achievement()->set_unlock_time(5);
         return r.IsInitialized();
       },
       false},
      {"store result without retcode",
       [] {
         StoreStatsResponse r;
         // The achievement inside is complete, which leaves the result's own retcode as the
         // missing field.
         r.add_achievement_result()->mutable_achievement()->set_achievement_id(
             1);
         return r.IsInitialized();
       },
       false},
      {"store result whose achievement lacks its id",
       [] {
         StoreStatsResponse r;
         // The statistics result is complete, so it cannot be what fails the check.
         auto* result = r.add_stats_result();
         result->set_retcode(0);
         result->mutable_stats()->set_stats_id(1);
         r.add_achievement_result()->set_retcode(0);
         // The empty achievement is present, so its required id counts although the achievement
         // field itself is optional. Without this call the response would be whole.
         r.mutable_achievement_result(0)->mutable_achievement();
         return r.IsInitialized();
       },
       false},
      {"empty reset response",
       [] {
         ResetStatsResponse r;
         // Both retcodes are optional in this response and read 0 when unset. A caller has to ask
         // has_reset_achievement_retcode() before taking 0 as a result.
         return r.IsInitialized() && !r.has_reset_achievement_retcode() &&
                r.reset_stats_retcode() == 0;
       },
       true},
      {"player count without retcode",
       [] {
         GetPlayerNumberResponse r;
         // The count is set, but a reply without its required retcode is still incomplete.
         r.set_online_number(3);
         return r.IsInitialized();
       },
       false},
      {"unlock count without number",
       [] {
         GetGlobalAchievedNumberResponse r;
         r.set_retcode(0);
         r.add_achieved_number()->set_achievement_id(4);
         // Only the id of an entry is required; a number that was not sent reads as 0 and cannot
         // be told from a real 0 without has_number().
         return r.IsInitialized() && r.achieved_number(0).number() == 0;
       },
       true},
      {"history entry without timestamp",
       [] {
         GetGlobalStatsResponse r;
         r.set_retcode(0);
         GlobalStats* stats = r.add_stats();
         stats->set_stats_id(1);
         // The value alone is not enough, since an entry of the history needs its timestamp too.
         // The retcode and stats_id above are set so that nothing else is missing.
         stats->add_value()->set_value(10);
         return r.IsInitialized();
       },
       false},
      {"history entry with both fields",
       [] {
         // The counterpart of the row before: the nested message by itself is whole once both of
         // its required fields are set.
         GlobalStats_Value v;
         v.set_timestamp(1);
         v.set_value(10);
         return v.IsInitialized();
       },
       true},
      {"store request without its player",
       [] {
         StoreStatsRequest r;
         // Of the two required ids only gameid is set, so velkid is missing. The lists of
         // achievements and statistics may stay empty.
         r.set_gameid(1);
         return r.IsInitialized();
       },
       false},
  };
  for (const Case& c : kCases) {
    // The row's text is printed on a mismatch, as the loop would otherwise not show which case
    // failed.
    EXPECT_EQ(c.initialized(), c.expected) << c.what;
  }
}

// A reader with this schema can pass on a message from a newer peer without dropping the fields it
// does not know.
TEST(AchievementMessageTest, UnknownFieldsSurviveARoundTrip) {
  // AchievementMeta {achievement_id 1, field 15 varint 9}.
  const std::string wire = Unhex("08 01 78 09");
  AchievementMeta meta;
  // Tag 0x78 is field 15 with wire type 0, a number AchievementMeta does not declare. The required
  // id is there, so the checking parse succeeds.
  ASSERT_TRUE(meta.ParseFromString(wire));
  // Unknown fields are written after the known ones. The bytes match exactly because field 15
  // already came last in the input.
  EXPECT_EQ(meta.SerializeAsString(), wire);
}

}  // namespace
}  // namespace velk
