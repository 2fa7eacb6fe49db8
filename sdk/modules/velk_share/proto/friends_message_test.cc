/*
 * Pins the layout and encoding of the friend and co-play messages by comparing the generated
 * protobuf classes with fixed expectations. The first test reads descriptors and needs no message
 * instances; the others build or parse messages and compare fields, or bytes through Hex and
 * Unhex. Where a test leaves required fields out but still needs the bytes, it uses the Partial
 * calls, because the plain ones demand a complete message. The tests share no state, so each can
 * run alone.
 */
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/friends_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

TEST(FriendsMessageTest, FileDeclaresItsMessagesInOrder) {
  const auto* file = GetCoPlayFriendRequest::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  // Asserted rather than expected, because dependency(0) below may only be read when an import
  // exists.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  schema_test::ExpectMessageOrder(file, {"MessageWrap",
                                         "PushMessageToOneFriendRequest",
                                         "PushMessageToOneFriendResponse",
                                         "PushMessageToAllFriendsRequest",
                                         "PushMessageToAllFriendsResponse",
                                         "PushMessageToBatchUserRequest",
                                         "PushMessageToBatchUserResponse",
                                         "CoPlayerItem",
                                         "ReportCoPlayerListRequest",
                                         "ReportCoPlayerListResponse",
                                         "QueryCoPlayerListRequest",
                                         "QueryCoPlayerListResponse",
                                         "DeleteCoPlayerListRequest",
                                         "DeleteCoPlayerListResponse",
                                         "GetCoPlayFriendRequest",
                                         "GetCoPlayFriendResponse",
                                         "CoplayTimeItem",
                                         "GetFriendCoplayTimeRequest",
                                         "GetFriendCoplayTimeResponse",
                                         "CoplayGameItem",
                                         "GetFriendCoplayGameRequest",
                                         "GetFriendCoplayGameResponse"});
  // The three push requests number their fields after 3 differently.
  struct Row {
    const char* message;
    const char* field;
    int number;
    bool required;
  } rows[] = {
      {"velk.PushMessageToOneFriendRequest", "message", 5, true},
      {"velk.PushMessageToOneFriendRequest", "from_xkq_id", 3, false},
      {"velk.PushMessageToAllFriendsRequest", "message", 4, true},
      {"velk.PushMessageToAllFriendsRequest", "from_xkq_id", 3, true},
      {"velk.PushMessageToBatchUserRequest", "message", 5, true},
      {"velk.GetCoPlayFriendResponse", "result", 1, true},
  };
  for (const Row& r : rows) {
    // Lookup by full name lets one table cover several message types without naming their C++
    // classes.
    const auto* type = google::protobuf::DescriptorPool::generated_pool()
                           ->FindMessageTypeByName(r.message);
    // A null type or field ends the test here, before it is dereferenced; the EXPECT checks
    // further down let the remaining rows run.
    ASSERT_NE(type, nullptr) << r.message;
    const auto* field = type->FindFieldByName(r.field);
    ASSERT_NE(field, nullptr) << r.message << "." << r.field;
    EXPECT_EQ(field->number(), r.number) << r.message << "." << r.field;
    EXPECT_EQ(field->is_required(), r.required) << r.message << "." << r.field;
  }
}

TEST(FriendsMessageTest, WireBytesAreTheGoldenOnes) {
  GetCoPlayFriendRequest request;
  request.set_game_id(1);
  request.set_velk_id(2);
  // A tag byte is the field number times 8 plus the wire type, so game_id as field 2 gives 10 and
  // velk_id as field 3 gives 18.
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 01 18 02");

  GetCoPlayFriendResponse reply;
  reply.set_result(0);
  reply.add_coplay_velk_id_list(5);
  // An element of 0 is still an element: it gets its own 20 00 and keeps the list at two entries.
  reply.add_coplay_velk_id_list(0);
  // Written unpacked, one tag per element.
  EXPECT_EQ(Hex(reply.SerializeAsString()), "08 00 20 05 20 00");

  PushMessageToOneFriendRequest flagged;
  // Setting false explicitly marks the field present, so field 7 is written as 38 00. The
  // untouched message below writes nothing.
  flagged.set_is_need_velk_id(false);
  EXPECT_EQ(Hex(flagged.SerializePartialAsString()), "38 00");
  PushMessageToOneFriendRequest unflagged;
  EXPECT_EQ(unflagged.SerializePartialAsString(), "");
}

TEST(FriendsMessageTest, RepeatedIdsReadAlikeUnpackedAndPacked) {
  // Tag 20 is field 4 as a single varint; tag 22 is the same field as a length-delimited block,
  // here two bytes holding 5 and 0. Parsers must accept both forms.
  for (const char* hex : {"08 00 20 05 20 00", "08 00 22 02 05 00"}) {
    GetCoPlayFriendResponse reply;
    ASSERT_TRUE(reply.ParseFromString(Unhex(hex))) << hex;
    ASSERT_EQ(reply.coplay_velk_id_list_size(), 2) << hex;
    EXPECT_EQ(reply.coplay_velk_id_list(0), 5u) << hex;
    EXPECT_EQ(reply.coplay_velk_id_list(1), 0u) << hex;
  }
}

// ParseFromString fails on malformed bytes and also on well-formed input that lacks a required
// field, so 20 05 is refused although it decodes.
TEST(FriendsMessageTest, RepliesWithoutResultDoNotParse) {
  struct Case {
    const char* what;
    const char* hex;
    bool parses;
  } cases[] = {
      {"empty body", "", false},
      {"list without result", "20 05", false},
      {"result only", "08 00", true},
      {"not wire data", "FF FF FF", false},
  };
  for (const Case& c : cases) {
    GetFriendCoplayTimeResponse reply;
    EXPECT_EQ(reply.ParseFromString(Unhex(c.hex)), c.parses) << c.what;
    if (c.parses) {
      EXPECT_EQ(reply.coplay_time_list_size(), 0) << c.what;
    }
  }
}

TEST(FriendsMessageTest, UndeclaredFieldsAndRawBytesSurviveARoundTrip) {
  // result 0, field 9 varint 7, then a message of bytes that are no UTF-8.
  const std::string body = Unhex("08 00 48 07");
  ReportCoPlayerListResponse reply;
  ASSERT_TRUE(reply.ParseFromString(body));
  // Field 9 is kept among the unknown fields and written after the known ones, so the output
  // equals the input byte for byte.
  EXPECT_EQ(reply.SerializeAsString(), body);

  PushMessageToBatchUserRequest request;
  // The explicit length of 4 keeps the embedded zero byte and the z after it; a plain C string
  // would end at the zero.
  request.set_message(std::string("\xFF\xFE\x00z", 4));
  PushMessageToBatchUserRequest back;
  ASSERT_TRUE(back.ParsePartialFromString(request.SerializePartialAsString()));
  EXPECT_EQ(back.message(), std::string("\xFF\xFE\x00z", 4));
}

}  // namespace
}  // namespace velk
