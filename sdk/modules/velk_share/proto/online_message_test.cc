/*
 * Checks the heartbeat and timeout-check schema at two levels. The first two tests compare the
 * generated descriptors with written-out tables of messages, enumeration values and fields. The
 * other two go through real bytes: a request is built step by step and compared with its hex form,
 * and replies are parsed from hex to see which are accepted and what is kept. Each test builds its
 * own messages, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/online_message.pb.h"

namespace velk {
namespace {

using schema_test::ExpectEnum;
using schema_test::ExpectFields;
using schema_test::Hex;
using schema_test::Unhex;

// The enumeration is declared at file level, unlike the messages' fields, so its descriptor comes
// from a free function.
TEST(OnlineMessageTest, FileDeclaresHeartbeatAndTimeoutCheck) {
  const auto* file = HeartbeatRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/online_message.proto");
  EXPECT_EQ(file->package(), "velk");
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  schema_test::ExpectMessageOrder(
      file, {"PlayGameCountingTime", "HeartbeatRequest", "HeartbeatResponse",
             "CheckTimeoutRequest", "CheckTimeoutResponse"});
  ExpectEnum(HeartbeatType_descriptor(), {{"EnumHeartbeatTypeInvalid", 0},
                                          {"EnumHeartbeatTypeBegin", 1},
                                          {"EnumHeartbeatTypeRegular", 2},
                                          {"EnumHeartbeatTypeEnd", 3}});
}

// HeartbeatRequest goes from number 5 to 7. In HeartbeatResponse 6 and 7 are start_time and
// heartbeat_interval, so the two messages do not share a numbering.
TEST(OnlineMessageTest, MessagesHaveTheirFields) {
  ExpectFields({
      {"velk.PlayGameCountingTime", 1, "required", "string", "counting_key"},
      {"velk.PlayGameCountingTime", 2, "optional", "uint32",
       "play_duration_seconds"},
      {"velk.HeartbeatRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.HeartbeatRequest", 2, "required", "uint64", "gameid"},
      {"velk.HeartbeatRequest", 3, "required", "uint64", "velkid"},
      {"velk.HeartbeatRequest", 4, "required", "velk.HeartbeatType",
       "heartbeat_type"},
      {"velk.HeartbeatRequest", 5, "required", "uint32", "start_time"},
      {"velk.HeartbeatRequest", 7, "repeated", "velk.PlayGameCountingTime",
       "counting_info_list"},
      {"velk.HeartbeatResponse", 1, "required", "uint32", "result"},
      {"velk.HeartbeatResponse", 2, "optional", "velk.SessionStamp", "stamp"},
      {"velk.HeartbeatResponse", 3, "optional", "uint64", "gameid"},
      {"velk.HeartbeatResponse", 4, "optional", "uint64", "velkid"},
      {"velk.HeartbeatResponse", 5, "optional", "velk.HeartbeatType",
       "heartbeat_type"},
      {"velk.HeartbeatResponse", 6, "optional", "uint32", "start_time"},
      {"velk.HeartbeatResponse", 7, "optional", "uint32", "heartbeat_interval"},
      {"velk.CheckTimeoutRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.CheckTimeoutResponse", 1, "required", "uint32", "result"},
      {"velk.CheckTimeoutResponse", 2, "optional", "velk.SessionStamp",
       "stamp"},
  });
}

TEST(OnlineMessageTest, BeginHeartbeatCarriesAllRequiredFields) {
  HeartbeatRequest request;
  request.mutable_stamp()->mutable_session_id()->set_guid("g");
  request.set_gameid(7);
  // A required field only has to be set, and zero is as good as any value. It is also written out,
  // as 18 00 below.
  request.set_velkid(0);
  request.set_heartbeat_type(EnumHeartbeatTypeBegin);
  request.set_start_time(0);
  EXPECT_TRUE(request.IsInitialized());
  // The stamp is 0A with five bytes, holding session_id (12, three bytes) with the guid "g" (0A 01
  // 67). Then follow gameid 7, velkid 0, type 1 and start time 0.
  EXPECT_EQ(Hex(request.SerializeAsString()),
            "0A 05 12 03 0A 01 67 10 07 18 00 20 01 28 00");
  auto* counter = request.add_counting_info_list();
  counter->set_counting_key("k");
  counter->set_play_duration_seconds(2);
  // The counter adds tag 3A (7 * 8 + 2) and five bytes: the key "k" and a duration of 2.
  EXPECT_EQ(
      Hex(request.SerializeAsString()),
      "0A 05 12 03 0A 01 67 10 07 18 00 20 01 28 00 3A 05 0A 01 6B 10 02");
  request.add_counting_info_list();  // a counter without its key
  // The check descends into repeated messages, so one bad element makes the whole request
  // incomplete.
  EXPECT_FALSE(request.IsInitialized());
}

TEST(OnlineMessageTest, ReplyParsing) {
  struct Case {
    const char* name;
    const char* hex;
    bool parses;
  } const kCases[] = {
      {"result, start time and interval", "08 00 30 64 38 3C", true},
      {"without result", "30 64 38 3C", false},
      {"undeclared heartbeat type", "08 00 28 07", true},
  };
  for (const Case& c : kCases) {
    HeartbeatResponse reply;
    EXPECT_EQ(reply.ParseFromString(Unhex(c.hex)), c.parses) << c.name;
  }
  HeartbeatResponse reply;
  ASSERT_TRUE(reply.ParseFromString(Unhex("08 00 28 07")));
  // The 7 is not among the declared types, so it is held as an unknown field and the type counts
  // as unset. The next line shows it is still written back.
  EXPECT_FALSE(reply.has_heartbeat_type());
  EXPECT_EQ(Hex(reply.SerializeAsString()), "08 00 28 07");
  // Parsing clears the message first, so the unknown type from above does not linger.
  ASSERT_TRUE(reply.ParseFromString(Unhex("08 00 30 64 38 3C")));
  EXPECT_EQ(reply.start_time(), 100u);
  EXPECT_EQ(reply.heartbeat_interval(), 60u);
}

}  // namespace
}  // namespace velk
