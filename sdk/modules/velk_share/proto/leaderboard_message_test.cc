// The leaderboard schema: identity, every field, the skipped numbers that
// stay unknown, and how replies decode and merge.
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/leaderboard_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// One message is enough to reach the whole schema: its descriptor leads to the file descriptor,
// and the name, package, imports and message list are all read from there.
TEST(LeaderboardMessageTest, FileDeclaresTheMessagesInOrder) {
  // The name is the path under which the .proto was registered. Files that import it must use the
  // same text, so moving the .proto breaks this check.
  const pb::FileDescriptor* file = LeaderboardMeta::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/leaderboard_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // ASSERT rather than EXPECT, because dependency(0) is out of range when there are no imports.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  // The list holds top-level messages in declaration order. A nested message does not belong in
  // it, which is why LeaderboardEntry is looked up through its parent afterwards.
  schema_test::ExpectMessageOrder(
      file, {"LeaderboardMultiLangConfig", "LeaderboardMeta",
             "CreateLeaderboardRequest", "CreateLeaderboardResponse",
             "FindLeaderboardRequest", "FindLeaderboardResponse",
             "QueryLeaderboardMetaRequest", "QueryLeaderboardMetaResponse",
             "DownloadLeaderboardRequest", "DownloadLeaderboardResponse",
             "UploadLeaderboardRequest", "UploadLeaderboardResponse",
             "AttachLeaderboardUGCRequest", "AttachLeaderboardUGCResponse",
             "GetUnlockedAchievementCountRequest", "UnlockedAchievementCount",
             "GetUnlockedAchievementCountResponse",
             "QueryAllLeaderboardRequest", "QueryAllLeaderboardResponse"});
  // LeaderboardEntry lives inside the download reply, so its full name carries the parent's name
  // and the generated C++ class is DownloadLeaderboardResponse_LeaderboardEntry.
  const pb::Descriptor* download = DownloadLeaderboardResponse::descriptor();
  ASSERT_EQ(download->nested_type_count(), 1);
  EXPECT_EQ(download->nested_type(0)->full_name(),
            "velk.DownloadLeaderboardResponse.LeaderboardEntry");
}

// Number and type together fix the bytes of a field, so changing either in the .proto breaks peers
// that still use the old form. The numbers have gaps on purpose of the table:
// FindLeaderboardResponse and QueryAllLeaderboardResponse go from 1 to 3, UnlockedAchievementCount
// from 1 to 3, and LeaderboardEntry from 3 to 5.
TEST(LeaderboardMessageTest, MessagesHaveTheirFields) {
  // Fields that hold a message give its full name with the package in the type column, while
  // scalar fields give the .proto keyword.
  const char* kLang = "velk.LeaderboardMultiLangConfig";
  const char* kStamp = "velk.SessionStamp";
  // Each row reads: full message name, field number, label, type, field name. A field added to the
  // .proto should get its row here under the same number.
  ExpectFields({
      {"velk.LeaderboardMultiLangConfig", 1, "optional", "string", "locale"},
      {"velk.LeaderboardMultiLangConfig", 2, "optional", "string", "value"},
      {"velk.LeaderboardMeta", 1, "optional", "uint64", "leaderboard_id"},
      {"velk.LeaderboardMeta", 2, "optional", "string", "leaderboard_name"},
      {"velk.LeaderboardMeta", 3, "optional", "uint64", "game_id"},
      {"velk.LeaderboardMeta", 4, "optional", "int32", "sort_type"},
      {"velk.LeaderboardMeta", 5, "optional", "int32", "display_type"},
      {"velk.LeaderboardMeta", 6, "optional", "uint64", "entry_count"},
      {"velk.LeaderboardMeta", 7, "optional", "string", "json_param"},
      {"velk.LeaderboardMeta", 8, "repeated", kLang,
       "leaderboard_display_name"},
      {"velk.LeaderboardMeta", 9, "repeated", kLang, "leaderboard_description"},
      {"velk.LeaderboardMeta", 10, "repeated", kLang, "score_description"},
      {"velk.LeaderboardMeta", 11, "optional", "bool", "is_dynamic"},
      {"velk.CreateLeaderboardRequest", 1, "optional", kStamp, "stamp"},
      {"velk.CreateLeaderboardRequest", 2, "optional", "uint64", "game_id"},
      {"velk.CreateLeaderboardRequest", 3, "optional", "string",
       "leaderboard_name"},
      {"velk.CreateLeaderboardRequest", 4, "optional", "velk.LeaderboardMeta",
       "meta"},
      {"velk.CreateLeaderboardResponse", 1, "required", "uint32", "result"},
      {"velk.CreateLeaderboardResponse", 2, "optional", "velk.LeaderboardMeta",
       "meta"},
      {"velk.FindLeaderboardRequest", 1, "optional", kStamp, "stamp"},
      {"velk.FindLeaderboardRequest", 2, "optional", "uint64", "game_id"},
      {"velk.FindLeaderboardRequest", 3, "optional", "string",
       "leaderboard_name"},
      {"velk.FindLeaderboardResponse", 1, "required", "uint32", "result"},
      {"velk.FindLeaderboardResponse", 3, "optional", "velk.LeaderboardMeta",
       "meta"},
      {"velk.QueryLeaderboardMetaRequest", 1, "optional", kStamp, "stamp"},
      {"velk.QueryLeaderboardMetaRequest", 2, "optional", "uint64", "game_id"},
      {"velk.QueryLeaderboardMetaRequest", 3, "optional", "uint64",
       "leaderboard_id"},
      {"velk.QueryLeaderboardMetaResponse", 1, "required", "uint32", "result"},
      {"velk.QueryLeaderboardMetaResponse", 2, "optional",
       "velk.LeaderboardMeta", "meta"},
      {"velk.DownloadLeaderboardRequest", 1, "optional", kStamp, "stamp"},
      {"velk.DownloadLeaderboardRequest", 2, "optional", "uint64", "game_id"},
      {"velk.DownloadLeaderboardRequest", 3, "optional", "uint64",
       "leaderboard_id"},
      {"velk.DownloadLeaderboardRequest", 4, "optional", "uint64",
       "src_velk_id"},
      {"velk.DownloadLeaderboardRequest", 5, "optional", "int32",
       "download_type"},
      {"velk.DownloadLeaderboardRequest", 6, "optional", "int32",
       "range_start"},
      {"velk.DownloadLeaderboardRequest", 7, "optional", "int32", "range_end"},
      {"velk.DownloadLeaderboardRequest", 8, "repeated", "uint64",
       "user_velk_id"},
      {"velk.DownloadLeaderboardRequest", 9, "optional", "bool",
       "only_need_rank"},
      {"velk.DownloadLeaderboardResponse", 1, "required", "uint32", "result"},
      {"velk.DownloadLeaderboardResponse", 2, "repeated",
       "velk.DownloadLeaderboardResponse.LeaderboardEntry",
       "leaderboard_entry"},
      {"velk.DownloadLeaderboardResponse.LeaderboardEntry", 1, "optional",
       "uint64", "velk_id"},
      {"velk.DownloadLeaderboardResponse.LeaderboardEntry", 2, "optional",
       "int32", "global_rank"},
      {"velk.DownloadLeaderboardResponse.LeaderboardEntry", 3, "optional",
       "double", "score"},
      {"velk.DownloadLeaderboardResponse.LeaderboardEntry", 5, "optional",
       "string", "additional_info"},
      {"velk.DownloadLeaderboardResponse.LeaderboardEntry", 6, "optional",
       "uint64", "ugc_id"},
      {"velk.UploadLeaderboardRequest", 1, "optional", kStamp, "stamp"},
      {"velk.UploadLeaderboardRequest", 2, "optional", "uint64", "game_id"},
      {"velk.UploadLeaderboardRequest", 3, "optional", "uint64",
       "leaderboard_id"},
      {"velk.UploadLeaderboardRequest", 4, "optional", "uint64", "src_velk_id"},
      {"velk.UploadLeaderboardRequest", 5, "optional", "int32", "upload_type"},
      {"velk.UploadLeaderboardRequest", 6, "optional", "double", "score"},
      {"velk.UploadLeaderboardRequest", 7, "optional", "string",
       "additional_info"},
      {"velk.UploadLeaderboardResponse", 1, "required", "uint32", "result"},
      {"velk.UploadLeaderboardResponse", 2, "optional", "bool",
       "is_better_score"},
      {"velk.UploadLeaderboardResponse", 3, "optional", "int32", "old_rank"},
      {"velk.UploadLeaderboardResponse", 4, "optional", "int32", "new_rank"},
      {"velk.AttachLeaderboardUGCRequest", 1, "optional", kStamp, "stamp"},
      {"velk.AttachLeaderboardUGCRequest", 2, "optional", "uint64", "game_id"},
      {"velk.AttachLeaderboardUGCRequest", 3, "optional", "uint64",
       "leaderboard_id"},
      {"velk.AttachLeaderboardUGCRequest", 4, "optional", "uint64",
       "src_velk_id"},
      {"velk.AttachLeaderboardUGCRequest", 5, "optional", "uint64", "ugc_id"},
      {"velk.AttachLeaderboardUGCResponse", 1, "required", "uint32", "result"},
      {"velk.GetUnlockedAchievementCountRequest", 1, "optional", kStamp,
       "stamp"},
      {"velk.GetUnlockedAchievementCountRequest", 2, "optional", "uint64",
       "xkq_id"},
      {"velk.UnlockedAchievementCount", 1, "optional", "uint64", "game_id"},
      {"velk.UnlockedAchievementCount", 3, "optional", "int32", "count"},
      {"velk.GetUnlockedAchievementCountResponse", 1, "required", "uint32",
       "result"},
      {"velk.GetUnlockedAchievementCountResponse", 2, "repeated",
       "velk.UnlockedAchievementCount", "unlocked_achievement_count"},
      {"velk.QueryAllLeaderboardRequest", 1, "optional", kStamp, "stamp"},
      {"velk.QueryAllLeaderboardRequest", 2, "optional", "uint64", "game_id"},
      {"velk.QueryAllLeaderboardResponse", 1, "required", "uint32", "result"},
      {"velk.QueryAllLeaderboardResponse", 3, "repeated",
       "velk.LeaderboardMeta", "meta"},
  });
}

// A description {leaderboard_id 7} under field number 2 or 3.
constexpr const char* kMetaUnder2 = "08 00 12 02 08 07";
// Byte 1A is the tag of field 3 with wire type 2 (3 * 8 + 2 = 26), 02 is the length, and 08 07 is
// leaderboard_id 7 inside. The other constant differs only in its tag, 12, which is 2 * 8 + 2. The
// leading 08 00 is the required result, without which the parse would fail.
constexpr const char* kMetaUnder3 = "08 00 1A 02 08 07";

// The same description is sent under both numbers. The find reply declares only 3, although the
// create and query replies carry their meta under 2, so code shared between these replies must not
// assume one number.
TEST(LeaderboardMessageTest, FindReplyTakesItsDescriptionOnlyUnderNumber3) {
  FindLeaderboardResponse under2;
  ASSERT_TRUE(under2.ParseFromString(Unhex(kMetaUnder2)));
  // An undeclared number is no parse error. The parser puts the field aside among the unknown
  // fields and leaves meta unset.
  EXPECT_FALSE(under2.has_meta());
  // Reading an unset message field gives the default instance, so this getter works without a
  // description and returns 0.
  EXPECT_EQ(under2.meta().leaderboard_id(), 0u);
  EXPECT_EQ(under2.GetReflection()->GetUnknownFields(under2).field_count(), 1);
  // Unknown fields are written after the declared ones. Here result comes first in the input as
  // well, so the output matches byte for byte. The comparison is on text, so the constants must
  // keep the spacing and capitals that Hex produces.
  EXPECT_EQ(Hex(under2.SerializeAsString()), kMetaUnder2);

  FindLeaderboardResponse under3;
  ASSERT_TRUE(under3.ParseFromString(Unhex(kMetaUnder3)));
  ASSERT_TRUE(under3.has_meta());
  EXPECT_EQ(under3.meta().leaderboard_id(), 7u);
}

// Skipped numbers of the other messages stay unknown the same way and are
// written back as they came.
TEST(LeaderboardMessageTest, SkippedNumbersStayUnknown) {
  // The message pointer does not own anything. It refers to a local of the test, which has to
  // outlive the table.
  struct Case {
    const char* name;
    pb::Message* message;
    const char* hex;
  };
  // These are declared outside the loop because the checks after it read what the parses left
  // behind.
  QueryAllLeaderboardResponse all;
  UnlockedAchievementCount count;
  DownloadLeaderboardResponse_LeaderboardEntry entry;
  // In the entry row, 19 is field 3 as a 64-bit value (3 * 8 + 1 = 25), and the eight bytes ending
  // in F0 3F are the double 1.0 in little-endian order. Then 20 09 is field 4 as a varint, the
  // number the entry skips. In the count row 10 09 is field 2, also skipped.
  const Case kCases[] = {
      {"all boards, meta under 2", &all, "08 00 12 02 08 07"},
      {"achievement count under 2", &count, "08 05 10 09"},
      {"entry under 4", &entry, "08 05 19 00 00 00 00 00 00 F0 3F 20 09"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(c.message->ParseFromString(Unhex(c.hex))) << c.name;
    EXPECT_EQ(
        c.message->GetReflection()->GetUnknownFields(*c.message).field_count(),
        1)
        << c.name;
    // A row must keep its skipped number behind the declared fields. Unknown fields are written
    // last, so an input with one in the middle would come back in another order and fail here.
    EXPECT_EQ(Hex(c.message->SerializeAsString()), c.hex) << c.name;
  }
  // The values sent under skipped numbers must not leak into a neighbouring field: the 9 of the
  // count row does not reach count, and the 9 of the entry row does not reach global_rank. The
  // declared fields around them, velk_id 5 and score 1.0, are still read.
  EXPECT_EQ(all.meta_size(), 0);
  EXPECT_EQ(count.count(), 0);
  EXPECT_EQ(entry.velk_id(), 5u);
  EXPECT_EQ(entry.global_rank(), 0);
  EXPECT_EQ(entry.score(), 1.0);
}

// The field tracks whether it was set, separately from its value, so a score of 0 can be told
// apart from no score at all.
TEST(LeaderboardMessageTest, ScoreOfZeroThatIsSetIsEncoded) {
  UploadLeaderboardRequest request;
  EXPECT_EQ(request.SerializeAsString(), "");
  request.set_score(0.0);
  // Tag 31 is field 6 with a 64-bit value (6 * 8 + 1 = 49), followed by the eight zero bytes of
  // 0.0. Had the score been dropped as a default, the output would be empty as above.
  EXPECT_EQ(Hex(request.SerializeAsString()), "31 00 00 00 00 00 00 00 00");
}

// Writers and readers may disagree on the form of a repeated number, so the parser has to take
// both.
TEST(LeaderboardMessageTest, UserIdsAreWrittenUnpackedAndReadPackedToo) {
  DownloadLeaderboardRequest request;
  request.add_user_velk_id(5);
  request.add_user_velk_id(300);
  // Each id has its own tag 40 (8 * 8 + 0). The id 300 is 2 * 128 + 44, so its low seven bits go
  // first with the continuation bit, AC, and then 02.
  EXPECT_EQ(Hex(request.SerializeAsString()), "40 05 40 AC 02");

  DownloadLeaderboardRequest packed;
  // Tag 42 is field 8 with wire type 2: three bytes follow that hold 5 and 300 without tags of
  // their own. The 40 07 after it is an unpacked 7, which is appended, so the order of the wire is
  // kept.
  ASSERT_TRUE(packed.ParseFromString(Unhex("42 03 05 AC 02 40 07")));
  ASSERT_EQ(packed.user_velk_id_size(), 3);
  EXPECT_EQ(packed.user_velk_id(0), 5u);
  EXPECT_EQ(packed.user_velk_id(1), 300u);
  EXPECT_EQ(packed.user_velk_id(2), 7u);
}

// ParseFromString returns false when a required field is absent, even if the bytes themselves are
// well formed. Empty input is the shortest such case.
TEST(LeaderboardMessageTest, EveryReplyNeedsItsResult) {
  CreateLeaderboardResponse create;
  FindLeaderboardResponse find;
  DownloadLeaderboardResponse download;
  UploadLeaderboardResponse upload;
  AttachLeaderboardUGCResponse attach;
  QueryLeaderboardMetaResponse query;
  GetUnlockedAchievementCountResponse unlocked;
  QueryAllLeaderboardResponse all;
  // The array works on the base class, so one loop covers all eight replies of the schema. A new
  // reply has to be added by hand.
  pb::Message* const kReplies[] = {&create, &find,  &download, &upload,
                                   &attach, &query, &unlocked, &all};
  for (pb::Message* reply : kReplies) {
    const std::string name = reply->GetDescriptor()->name();
    EXPECT_FALSE(reply->ParseFromString("")) << name;
    // A result of 0 still counts as present, because only the field's presence is checked.
    EXPECT_TRUE(reply->ParseFromString(Unhex("08 00"))) << name;
    // A result that needs four varint bytes parses too: 88 + 2 * 16384 + 2097152 = 2130008. Each
    // parse clears the reply first, so this does not profit from the result read just before.
    EXPECT_TRUE(reply->ParseFromString(Unhex("08 D8 80 82 01"))) << name;
  }
  // Requests have no required field of their own.
  EXPECT_TRUE(FindLeaderboardRequest().IsInitialized());
}

// Getters on an absent description look the same as an empty one. Callers that care must ask
// has_meta() first, since an id of 0 alone proves nothing.
TEST(LeaderboardMessageTest, AbsentDescriptionReadsAsDefaults) {
  CreateLeaderboardResponse create;
  ASSERT_TRUE(create.ParseFromString(Unhex("08 00")));
  EXPECT_FALSE(create.has_meta());
  EXPECT_EQ(create.meta().leaderboard_id(), 0u);
  EXPECT_EQ(create.meta().leaderboard_name(), "");
  EXPECT_EQ(create.meta().sort_type(), 0);
  EXPECT_EQ(create.meta().entry_count(), 0u);
  EXPECT_FALSE(create.meta().is_dynamic());
}

// The two ways of taking over another message differ on repeated fields, which matters when a list
// is collected from several replies.
TEST(LeaderboardMessageTest, MergeAppendsEntriesAndCopyReplacesThem) {
  DownloadLeaderboardResponse first;
  first.set_result(0);
  first.add_leaderboard_entry()->set_velk_id(1);
  first.add_leaderboard_entry()->set_velk_id(2);
  DownloadLeaderboardResponse second;
  second.set_result(0);
  second.add_leaderboard_entry()->set_velk_id(3);

  // The copy is deep, so merging into it leaves first with its two entries for the second half of
  // the test.
  DownloadLeaderboardResponse merged = first;
  // Merging appends repeated fields without looking for duplicates: entries 1 and 2 followed by 3
  // make three.
  merged.MergeFrom(second);
  ASSERT_EQ(merged.leaderboard_entry_size(), 3);
  EXPECT_EQ(merged.leaderboard_entry(0).velk_id(), 1u);
  EXPECT_EQ(merged.leaderboard_entry(2).velk_id(), 3u);

  DownloadLeaderboardResponse copied = first;
  // CopyFrom clears the target before merging, so entries 1 and 2 are gone and only 3 is left.
  copied.CopyFrom(second);
  ASSERT_EQ(copied.leaderboard_entry_size(), 1);
  EXPECT_EQ(copied.leaderboard_entry(0).velk_id(), 3u);
}

TEST(LeaderboardMessageTest, DescriptionWithItsTextsSurvivesARoundTrip) {
  LeaderboardMeta meta;
  // The id and the entry count both need more than 32 bits. Cut to 32 bits, the count 0x100000005
  // would come back as 5.
  meta.set_leaderboard_id(0x1122334455667788ull);
  meta.set_leaderboard_name("weekly");
  meta.set_entry_count(0x100000005ull);
  // A negative int32 is sign-extended and written as a ten-byte varint, and it must come back as
  // -1.
  meta.set_sort_type(-1);
  auto* name = meta.add_leaderboard_display_name();
  name->set_locale("de");
  // C3 B6 is the letter ö in UTF-8. The literal is split because a hex escape takes every hex
  // digit that follows, and the c of the next part would otherwise join \xB6.
  name->set_value(
      "W\xC3\xB6"
      "chentlich");
  meta.add_score_description()->set_value("points");

  CreateLeaderboardRequest request;
  *request.mutable_meta() = meta;
  CreateLeaderboardRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
  // Comparing the encoded bytes covers all fields at once, including the score description that
  // has a value but no locale.
  EXPECT_EQ(parsed.meta().SerializeAsString(), meta.SerializeAsString());
  EXPECT_EQ(parsed.meta().leaderboard_display_name(0).value(),
            "W\xC3\xB6"
            "chentlich");
  EXPECT_EQ(parsed.meta().sort_type(), -1);
}

}  // namespace
}  // namespace velk
