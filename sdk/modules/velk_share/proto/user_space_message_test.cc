// The user-space schema: the file as a whole, its enumerations, and the
// wire behaviour the helper relies on, as one case table.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/user_space_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::Hex;
using schema_test::Unhex;

TEST(UserSpaceMessageTest, FileDeclaresItsMessagesAndEnumerationsInOrder) {
  // The file descriptor can be reached from any message compiled from the schema. SpaceWorkItem is
  // just a convenient way in, and the checks below cover its whole file.
  const pb::FileDescriptor* file = SpaceWorkItem::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(file, {"SpaceWorkItem",
                                         "QuerySpaceWorkRequest",
                                         "QuerySpaceWorkResponse",
                                         "QuerySpaceWorkByTagsRequest",
                                         "QuerySpaceWorkByTagsResponse",
                                         "GetItemCountByTagsRequest",
                                         "GetItemCountByTagsResponse",
                                         "SpaceWorkTagFilter",
                                         "SpaceWorkMetaDataFilter",
                                         "QuerySpaceWorkByFuzzyRequest",
                                         "QuerySpaceWorkByFuzzyResponse",
                                         "QueryItemsRequest",
                                         "QueryItemsResponse",
                                         "FavoriteRequest",
                                         "FavoriteResponse",
                                         "UnFavoriteRequest",
                                         "UnFavoriteResponse",
                                         "QueryFavoritedRequest",
                                         "QueryFavoritedResponse",
                                         "SubscribeRequest",
                                         "SubscribeResponse",
                                         "BatchSubscribeRequest",
                                         "BatchSubscribeResponse",
                                         "UnsubscribeRequest",
                                         "UnsubscribeResponse",
                                         "BatchUnsubscribeRequest",
                                         "BatchUnsubscribeResponse",
                                         "QuerySubscribedRequest",
                                         "QuerySubscribedResponse",
                                         "ScoreRequest",
                                         "ScoreResponse",
                                         "QueryScoreRequest",
                                         "QueryScoreResponse",
                                         "CreateSpaceWorkRequest",
                                         "CreateSpaceWorkResponse",
                                         "EditSpaceWorkRequest",
                                         "EditSpaceWorkResponse",
                                         "DeleteSpaceWorkRequest",
                                         "DeleteSpaceWorkResponse",
                                         "GetTicketRequest",
                                         "GetTicketResponse",
                                         "BatchGetTicketRequest",
                                         "BatchGetTicketResponse",
                                         "GetGameScoreInfoRequest",
                                         "GetGameScoreInfoResponse",
                                         "GetScoreStatsRequest",
                                         "GetScoreStatsResponse",
                                         "QueryIsModAdminRequest",
                                         "QueryIsModAdminResponse",
                                         "QueryInCheckSpaceWorkRequest",
                                         "QueryInCheckSpaceWorkResponse",
                                         "QueryInCheckItemsRequest",
                                         "QueryInCheckItemsResponse",
                                         "EditInCheckSpaceWorkRequest",
                                         "EditInCheckSpaceWorkResponse",
                                         "DeleteInCheckSpaceWorkRequest",
                                         "DeleteInCheckSpaceWorkResponse",
                                         "QueryInCheckStatusRequest",
                                         "QueryInCheckStatusResponse",
                                         "SortSetItem",
                                         "AddClassesListRequest",
                                         "AddClassesListResponse",
                                         "DeleteClassesListRequest",
                                         "DeleteClassesListResponse",
                                         "SubscribeSpaceWork"});
  // This has to be a fatal check, because the calls below fetch enumerations by position. With
  // fewer than six, index 5 would be out of range.
  ASSERT_EQ(file->enum_type_count(), 6);
  // Positions count from zero in declaration order, so inserting or moving an enumeration in the
  // schema shifts what indexes 1, 3 and 5 refer to.
  schema_test::ExpectEnum(file->enum_type(1),
                          {{"SPACE_WORK_TYPE_MOD", 0},
                           {"SPACE_WORK_TYPE_SCREEN_SHOT", 1},
                           {"SPACE_WORK_TYPE_MOD_GROUP", 2},
                           {"SPACE_WORK_TYPE_GAME_SAVE", 3},
                           {"SPACE_WORK_TYPE_REFUND_SCREEN_SHOT", 4},
                           {"SPACE_WORK_TYPE_GAME_INTERNAL", 5}});
  // Numbering starts at 1 here, which proto2 allows. A stored 0 is therefore not a member of this
  // enumeration.
  schema_test::ExpectEnum(file->enum_type(3), {{"WORK_FILE_CLASS_POPULAR", 1}});
  schema_test::ExpectEnum(file->enum_type(5),
                          {{"SPACE_WORK_FUZZY_MATCH_FIELD_NAME", 0},
                           {"SPACE_WORK_SHARE_MATCH_FIELD_DESCRIPTION", 1}});
  // Each top-level message counts once, plus the messages nested directly inside it. The list
  // above has 65 names, so a total of 74 means 9 nested ones. Deeper nesting would not be counted,
  // and map fields would add their generated entry types.
  int classes = 0;
  for (int i = 0; i < file->message_type_count(); ++i) {
    classes += 1 + file->message_type(i)->nested_type_count();
  }
  EXPECT_EQ(classes, 74);
  schema_test::ExpectPublishedFile(
      file, "velk/share/proto/cs/user_space_message.proto",
      {"velk/share/proto/velk_common_message.proto"}, 9423);
}

// One behaviour of the wire form each.
struct WireCase {
  const char* name;
  // The body returns void because gtest's ASSERT_ macros leave the enclosing function with a plain
  // return. A failed ASSERT_ thus ends that one lambda, and the loop goes on to the next case.
  std::function<void()> check;
};

// The cases share no state: each lambda builds its own messages, so rows can be added, removed or
// reordered freely. Hex strings are raw wire bytes, where a tag is the field number times 8 plus
// the wire type.
TEST(UserSpaceMessageTest, WireBehaviourTheHelperReliesOn) {
  const WireCase kCases[] = {
      {"a reply without retcode does not parse",
       [] {
         // 12 is field 2 with a length, followed by the two bytes "ok". The bytes are well formed,
         // but ParseFromString also returns false when a required field is absent, and retcode is
         // field 1. In the second reply 08 00 supplies it with the value 0, which counts as
         // present.
         QuerySpaceWorkResponse reply;
         EXPECT_FALSE(reply.ParseFromString(Unhex("12 02 6F 6B")));
         QueryItemsResponse bare;
         EXPECT_TRUE(bare.ParseFromString(Unhex("08 00")));
         EXPECT_FALSE(bare.has_retmsg());
       }},
      {"an item without sw_id fails the whole reply",
       [] {
         QueryItemsResponse reply;
         // retcode 0, then an item holding only its name "a".
         EXPECT_FALSE(reply.ParseFromString(Unhex("08 00 1A 03 1A 01 61")));
         // 1A 02 opens a two-byte item in field 3, and 08 05 inside it sets sw_id to 5. The check
         // for required fields descends into repeated messages, so one incomplete item is enough
         // to reject the reply around it.
         EXPECT_TRUE(reply.ParseFromString(Unhex("08 00 1A 02 08 05")));
         EXPECT_EQ(reply.items(0).sw_id(), 5u);
       }},
      {"a type of 9 is kept and written back",
       [] {
         // 08 01 sets sw_id and 10 09 puts 9 in field 2, the type. Proto2 does not store an
         // undeclared enum number in the field. It goes to the unknown fields, so has_type() is
         // false while the bytes survive serialization.
         SpaceWorkItem item;
         ASSERT_TRUE(item.ParseFromString(Unhex("08 01 10 09")));
         EXPECT_FALSE(item.has_type());
         EXPECT_EQ(Hex(item.SerializeAsString()), "08 01 10 09");
         // Copying has to carry the unknown fields along too, or an item passed through a copy
         // would lose its type 9.
         SpaceWorkItem copy(item);
         EXPECT_EQ(Hex(copy.SerializeAsString()), "08 01 10 09");
       }},
      {"a packed 0x1A list parses like the unpacked 0x18 one",
       [] {
         // Field 3 is tagged 18 when the numbers are written one by one and 1A when they are
         // packed behind a length. The parser accepts both forms, but the writer uses the unpacked
         // one, so packed input comes back out in a different shape.
         BatchSubscribeRequest request;
         request.set_velk_id(7);
         request.add_sw_ids(1);
         request.add_sw_ids(2);
         EXPECT_EQ(Hex(request.SerializeAsString()), "10 07 18 01 18 02");
         BatchSubscribeRequest packed;
         ASSERT_TRUE(packed.ParseFromString(Unhex("10 07 1A 02 01 02")));
         EXPECT_EQ(packed.SerializeAsString(), request.SerializeAsString());
         // The same holds for field 4 of an item: 22 02 03 04 is the packed list 3, 4, and it is
         // written back as 20 03 20 04.
         SpaceWorkItem item;
         ASSERT_TRUE(item.ParseFromString(Unhex("08 01 22 02 03 04")));
         ASSERT_EQ(item.creator_velk_ids_size(), 2);
         EXPECT_EQ(Hex(item.SerializeAsString()), "08 01 20 03 20 04");
       }},
      {"Clear gives limit 10 and drops unknown fields",
       [] {
         // 40 1E sets field 8, the limit, to 30. F8 06 is a two-byte tag: 0x78 + 6 * 128 = 888,
         // which is field 111 as a varint, and the message has no such field.
         QuerySpaceWorkRequest request;
         ASSERT_TRUE(request.ParseFromString(Unhex("40 1E F8 06 01")));
         EXPECT_EQ(request.limit(), 30u);
         // Clear restores the default of 10 instead of zeroing the limit. The default is not
         // written, and the empty output also shows that field 111 is gone.
         request.Clear();
         EXPECT_EQ(request.limit(), 10u);
         EXPECT_FALSE(request.has_limit());
         EXPECT_EQ(request.SerializeAsString(), "");
         QuerySpaceWorkByFuzzyRequest search;
         search.set_limit(3);
         search.Clear();
         EXPECT_EQ(search.limit(), 10u);
       }},
      {"Params reads \"/\" and \"get\"",
       [] {
         // These defaults come from the getters alone. The has_ checks stay false, so a receiver
         // learns nothing about them from the wire and must know the same defaults.
         BatchGetTicketRequest_Params params;
         EXPECT_EQ(params.path(), "/");
         EXPECT_EQ(params.method(), "get");
         EXPECT_EQ(params.type(),
                   BatchGetTicketRequest_SignType_SIGN_TYPE_READ);
         EXPECT_FALSE(params.has_path() || params.has_method() ||
                      params.has_type());
         // At least one required field is still unset, and a readable default does not satisfy
         // that requirement.
         EXPECT_FALSE(params.IsInitialized());
         params.set_path("/x");
         params.Clear();
         EXPECT_EQ(params.path(), "/");
       }},
      {"QueryInCheckItemsResponse bytes parse as a QueryItemsResponse",
       [] {
         // The two responses are separate types that agree on field numbers and types for retcode,
         // retmsg and items. Renumbering one of them alone would break this exchange. The item
         // gets an sw_id because parsing would otherwise fail.
         QueryInCheckItemsResponse review;
         review.set_retcode(3);
         review.set_retmsg("checking");
         SpaceWorkItem* item = review.add_items();
         item->set_sw_id(11);
         item->add_tags("new");
         QueryItemsResponse items;
         ASSERT_TRUE(items.ParseFromString(review.SerializeAsString()));
         EXPECT_EQ(items.retcode(), 3);
         EXPECT_EQ(items.retmsg(), "checking");
         ASSERT_EQ(items.items_size(), 1);
         EXPECT_EQ(items.items(0).tags(0), "new");
       }},
      {"share level reads private without presence",
       [] {
         // The getter returns the default when the field is unset. Code that must tell an explicit
         // private from a missing level has to ask has_share_level().
         SpaceWorkItem item;
         item.set_sw_id(1);
         EXPECT_EQ(item.share_level(), SPACE_WORK_SHARE_LEVEL_PRIVATE);
         EXPECT_FALSE(item.has_share_level());
         EXPECT_EQ(Hex(item.SerializeAsString()), "08 01");
       }},
      {"an out-of-range op_type reads SUBSCRIBE and is written back",
       [] {
         // 20 03 is field 4 with the value 3. Since the getter falls back to SUBSCRIBE, the value
         // alone cannot distinguish a real subscribe from a number this build does not know;
         // has_op_type() can.
         SubscribeSpaceWork change;
         ASSERT_TRUE(change.ParseFromString(Unhex("20 03")));
         EXPECT_FALSE(change.has_op_type());
         EXPECT_EQ(change.op_type(),
                   SubscribeSpaceWork_OperationType_SUBSCRIBE);
         EXPECT_EQ(Hex(change.SerializeAsString()), "20 03");
       }},
      {"score statistics need their required fields",
       [] {
         GetScoreStatsResponse reply;
         // An entry with retcode 0 and no sw_id.
         EXPECT_FALSE(reply.ParseFromString(Unhex("08 00 1A 02 08 00")));
         // The entry now has four bytes: 08 00 for its own retcode and 18 05 for sw_id in field 3.
         // The outer retcode does not stand in for the one inside the entry.
         EXPECT_TRUE(reply.ParseFromString(Unhex("08 00 1A 04 08 00 18 05")));
       }},
  };
  // The trace lives for one pass of the loop, so a failure inside a lambda is reported with the
  // name of its row.
  for (const WireCase& c : kCases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

}  // namespace
}  // namespace velk
