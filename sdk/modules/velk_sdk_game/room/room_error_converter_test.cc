// The room service's codes as the game sees them, and the room-list entry as
// the game reads it.
#include "sdk/modules/velk_sdk_game/room/room_error_converter.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_sdk_game/room/room_info_convert.h"

namespace velk {
namespace {

// The table takes both ends and the middle of the unbroken block, the two codes mapped by name,
// and the nearest codes outside on either side.
TEST(RoomErrorConverterTest, ServerCodesBecomeTheRoomFamily) {
  struct Case {
    uint32_t server_code;
    VelkResult expected;
  } const kCases[] = {
      {0, kSuccess},
      {2040001, kErrorRoomServerRequestInvalidData},
      {2040010, kErrorRoomServerRoomFull},
      {2040011, kErrorRoomServerRoomNotExist},
      {2040012, kErrorRoomServerUserAlreadyInRoom},
      {2040024, kErrorRoomServerRetry},
      // Added after 3029 and 3030 were taken: not next in line.
      {2040025, kErrorRoomServerPasswordIncorrect},
      {2040026, kErrorRoomServerRoomIsNotJoinable},
      // The block's base, the code past its end, and other services.
      {2040000, kFailure},
      {2040027, kFailure},
      {1, kFailure},
      {2130008, kFailure},
  };
  const RoomErrorConverter& converter = RoomErrorConverterInstance();
  for (const Case& c : kCases) {
    EXPECT_EQ(converter.ConvertRoomServerError(c.server_code), c.expected)
        << c.server_code;
    // Both names are held to the same expectation, so the zone conversion can't drift from the
    // room one unnoticed.
    EXPECT_EQ(converter.ConvertZoneServerError(c.server_code), c.expected)
        << c.server_code;
  }
  // Comparing addresses shows that a second call returns the same object, not an equal copy.
  EXPECT_EQ(&RoomErrorConverterInstance(), &converter);
}

// If a server code were turned into one of these two results, the game could not tell it from a
// failure the room code reports itself.
TEST(RoomErrorConverterTest, NeverYieldsTheCodesTheRoomCodeMakesItself) {
  const RoomErrorConverter& converter = RoomErrorConverterInstance();
  // Covers the whole block with a margin on both sides. Stretching the offset rule by one code, to
  // 2040025, would give the result right after kErrorRoomServerRetry, which is already taken.
  for (uint32_t code = 2039990; code < 2040040; ++code) {
    const VelkResult r = converter.ConvertRoomServerError(code);
    EXPECT_NE(r, kErrorRoomSendDataNotImplemented) << code;
    EXPECT_NE(r, kErrorRoomInvokeFailed) << code;
  }
}

// The numbers differ from field to field, so a copy from the wrong source shows: 8 members at most
// against 3 present, for example.
TEST(RoomInfoConvertTest, ListEntryFillsEveryField) {
  RoomListItem item;
  item.set_game_id(99);
  item.set_zone_id(7);
  item.set_room_id(5001);
  item.set_owner_velk_id(0x0100000000000a01ull);
  item.set_owner_xkq_id(123);
  item.set_room_status(4);
  item.set_max_member_num(8);
  item.set_cur_member_num(3);
  item.set_create_time(1700000000);
  // The explicit length keeps the NUL and the "n" behind it; without it the string would already
  // end at "de" here.
  item.set_room_name(std::string("de\0n", 4));
  item.set_has_password(true);
  item.set_game_server_id(0x0100000000000777ull);
  item.set_game_server_channel_id(55);
  // The opposite of RoomInfo's default, so leaving this field out of the conversion would be
  // noticed.
  item.set_is_joinable(false);
  item.set_room_type(-3);
  for (const char* key : {"map", "mode"}) {
    BatchRoomValue* value = item.add_room_value();
    value->set_room_key(key);
    value->set_room_value(std::string(key) + "-v");
  }

  const RoomInfo info = RoomInfoOfListItem(item);
  EXPECT_EQ(info.zone_id, 7u);
  EXPECT_EQ(info.room_id, 5001u);
  EXPECT_EQ(info.owner_id.id, 0x0100000000000a01ull);
  EXPECT_EQ(info.room_state, 4);
  EXPECT_EQ(info.max_members, 8u);
  EXPECT_EQ(info.current_members, 3u);
  EXPECT_EQ(info.create_time, 1700000000u);
  // The game reads texts up to their NUL.
  EXPECT_STREQ(info.room_name.c_str(), "de");
  EXPECT_TRUE(info.has_password);
  EXPECT_FALSE(info.is_joinable);
  EXPECT_EQ(info.type, -3);
  EXPECT_EQ(info.game_server_velk_id, 0x0100000000000777ull);
  // Stops the test on a wrong size, because the lines below read items 0 and 1.
  ASSERT_EQ(info.room_kvs.size(), 2u);
  EXPECT_STREQ(info.room_kvs.Item(0).key.c_str(), "map");
  EXPECT_STREQ(info.room_kvs.Item(1).value.c_str(), "mode-v");
}

TEST(RoomInfoConvertTest, RecordDefaults) {
  const RoomInfo info;
  EXPECT_TRUE(info.is_joinable);
  // Four unsigned ids in one sum: a single non-zero default is enough to fail it.
  EXPECT_EQ(
      info.zone_id + info.room_id + info.owner_id.id + info.game_server_velk_id,
      0u);
  EXPECT_EQ(info.room_state + info.type, 0);
  EXPECT_EQ(info.max_members + info.current_members + info.create_time, 0u);
  EXPECT_FALSE(info.has_password);

  // Only the zone id is passed in, so the other values checked here are the defaults.
  const RoomOptions options(7);
  EXPECT_EQ(options.type, 2);
  EXPECT_EQ(options.max_members, 2u);
  EXPECT_EQ(options.zone_id, 7u);
  EXPECT_EQ(options.password.size(), 0u);
  EXPECT_TRUE(options.enable_team_voice);
}

}  // namespace
}  // namespace velk
