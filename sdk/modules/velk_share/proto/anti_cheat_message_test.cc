/*
 * Pins how the anti-cheat query messages treat optional fields, enum numbers and a required field
 * under proto2 rules. Requests are built through the generated setters and compared as hex dumps,
 * while replies go the other way, from hex bytes through Unhex into the parser. Each test builds
 * its own messages, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/anti_cheat_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

TEST(AntiCheatMessageTest, UnsetDefaultsStayOffTheWire) {
  QueryPlayerIsBannedRequest request;
  request.set_gameid(1);
  request.set_velkid(2);
  EXPECT_EQ(Hex(request.SerializeAsString()), "10 01 18 02");

  QueryPlayerIsBannedRequest read;
  ASSERT_TRUE(read.ParseFromString(request.SerializeAsString()));
  EXPECT_FALSE(read.has_request_ban_type());
  EXPECT_EQ(read.request_ban_type(), kEnumBanServiceOwnership);
  EXPECT_FALSE(read.has_language());
  EXPECT_EQ(read.language(), "zh_CN");
}

TEST(AntiCheatMessageTest, ASetBanTypeIsWrittenEvenWhenItIsTheDefault) {
  struct Case {
    EnumRequestBanServiceType type;
    const char* wire;
  } kCases[] = {
      {kEnumBanServiceMarket, "10 01 18 02 20 02"},
      {kEnumBanServiceOwnership, "10 01 18 02 20 01"},
  };
  for (const Case& c : kCases) {
    QueryPlayerIsBannedRequest request;
    request.set_gameid(1);
    request.set_velkid(2);
    // Setting the field marks it present, so ownership still yields 20 01, although the getter
    // returns that same value when nothing was set.
    request.set_request_ban_type(c.type);
    EXPECT_EQ(Hex(request.SerializeAsString()), c.wire);
  }
  QueryPlayerIsBannedRequest request;
  request.set_gameid(1);
  request.set_velkid(2);
  request.set_language("en");
  request.Clear();
  EXPECT_EQ(request.language(), "zh_CN");
}

TEST(AntiCheatMessageTest, AnUnknownStatusIsKeptAndWrittenBack) {
  // result 0, velkid 2, player_banned_status 3.
  const std::string wire = Unhex("08 00 18 02 20 03");
  QueryPlayerIsBannedResponse reply;
  ASSERT_TRUE(reply.ParseFromString(wire));
  // Status 3 is not a declared enumerator, so the parser keeps it among the unknown fields and the
  // getter falls back to the default.
  EXPECT_FALSE(reply.has_player_banned_status());
  EXPECT_EQ(reply.player_banned_status(), kEnumPlayerBannedStatusYes);
  EXPECT_EQ(Hex(reply.SerializeAsString()), "08 00 18 02 20 03");
}

TEST(AntiCheatMessageTest, AReplyWithoutResultDoesNotParse) {
  QueryPlayerIsBannedResponse reply;
  EXPECT_FALSE(reply.ParseFromString(Unhex("10 01 18 02")));
  EXPECT_TRUE(reply.ParsePartialFromString(Unhex("10 01 18 02")));
  EXPECT_EQ(reply.velkid(), 2u);
}

}  // namespace
}  // namespace velk
