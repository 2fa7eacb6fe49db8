/*
 * Pins the schemas of the locally stored records: the names they register under, the bytes they
 * encode to, and what parsing does with unknown or absent fields. Each test builds small messages,
 * serializes them and compares the result with literal bytes or parses it back. A change of field
 * number, type or required label in the fields used here makes a test fail before stored data
 * stops being readable.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_protocol/velk_cache_data_message.pb.h"
#include "sdk/modules/velk_protocol/velk_offline_mode_storage_message.pb.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"

namespace velk {
namespace {

// Checks the path of each schema and the full name of one message in it, so a moved schema or a
// renamed package shows up here.
TEST(LocalStoreMessageTest, SchemasAreRegisteredUnderTheirFileNames) {
  const char* const kFiles[] = {
      "sdk/modules/velk_protocol/velk_cache_data_message.proto",
      "sdk/modules/velk_protocol/velk_offline_mode_storage_message.proto",
      "sdk/modules/velk_protocol/velk_serialized_assets_message.proto",
  };
  // Touch one message of each file so the linker keeps them.
  velk_cache_data::VelkCacheData cache;
  velk_offline_mode::AchievementMetaInfo meta;
  velk_serialized_assets::VelkUserAssetsInfoMessage assets;
  for (const char* file : kFiles) {
    EXPECT_NE(
        google::protobuf::DescriptorPool::generated_pool()->FindFileByName(
            file),
        nullptr)
        << file;
  }
  EXPECT_EQ(cache.GetDescriptor()->full_name(),
            "velk.velk_cache_data.VelkCacheData");
  EXPECT_EQ(meta.GetDescriptor()->full_name(),
            "velk.velk_offline_mode.AchievementMetaInfo");
  EXPECT_EQ(assets.GetDescriptor()->full_name(),
            "velk.velk_serialized_assets.VelkUserAssetsInfoMessage");
}

TEST(LocalStoreMessageTest, EncodingsAreTheWireBytesOtherBuildsWrite) {
  velk_cache_data::VelkCacheData empty_list;
  // Asking for the mutable list marks it as present though nothing is added, so it is written as
  // tag 0x12 (field 2, length-delimited) and length 0.
  empty_list.mutable_personal_info_list();

  velk_offline_mode::AchievementMetaInfo game_only;
  game_only.set_game_id(1);

  velk_offline_mode::SingleAchievementInfo negative;
  // A negative varint is extended to 64 bits and takes ten bytes; with the tag 0x10 that makes 11.
  negative.set_achievement_id(-1);

  velk_serialized_assets::VelkUserAssetsInfoMessage snapshot;
  snapshot.set_velk_id(2);  // set out of order, written in field order
  snapshot.set_version(1);

  struct Case {
    const google::protobuf::MessageLite* message;
    // Built with explicit lengths, because a zero byte as in "\x12\x00" would otherwise end the
    // string early.
    std::string bytes;
  } const kCases[] = {
      {&empty_list, std::string("\x12\x00", 2)},
      {&game_only, std::string("\x08\x01", 2)},
      {&negative,
       std::string("\x10\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11)},
      {&snapshot, std::string("\x08\x01\x20\x02", 4)},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.message->SerializeAsString(), c.bytes)
        << c.message->GetTypeName();
  }
  velk_offline_mode::SingleAchievementInfo back;
  ASSERT_TRUE(back.ParseFromString(negative.SerializeAsString()));
  EXPECT_EQ(back.achievement_id(), -1);
}

TEST(LocalStoreMessageTest, UnknownFieldsSurviveARewrite) {
  velk_cache_data::VelkOtherFriendsList friends;
  friends.set_account_type(3);
  friends.set_tag("t");
  // Field 9, varint 7: written by a newer build.
  const std::string newer = friends.SerializeAsString() + "\x48\x07";

  velk_cache_data::VelkOtherFriendsList read;
  ASSERT_TRUE(read.ParseFromString(newer));
  // Unknown fields are written after the known ones, so the bytes match exactly when the extra
  // field also stands last in the input.
  EXPECT_EQ(read.SerializeAsString(), newer);

  velk_cache_data::VelkCacheData record;
  *record.mutable_friends_list() = read;
  // Repeats the check one level down: the unknown field must survive the copy into a parent, its
  // serialization and another parse.
  velk_cache_data::VelkCacheData again;
  ASSERT_TRUE(again.ParseFromString(record.SerializeAsString()));
  EXPECT_EQ(again.friends_list().SerializeAsString(), newer);
}

TEST(LocalStoreMessageTest, MissingRequiredFieldFailsTheParse) {
  velk_cache_data::VelkPersonalInfo partial;
  partial.set_velk_id(5);  // level, name, address and expiry missing
  velk_cache_data::VelkCacheData record;
  *record.mutable_personal_info_list()->add_personal_info() = partial;
  // The partial form skips the check for required fields, which the ordinary one makes, and so
  // yields bytes with fields absent.
  const std::string bytes = record.SerializePartialAsString();

  velk_cache_data::VelkCacheData read;
  // The bytes are well formed, yet the parse fails: required fields are checked in nested messages
  // too, so one incomplete entry rejects the whole record.
  EXPECT_FALSE(read.ParseFromString(bytes));

  // The offline records have no required fields: any well-formed data parses.
  velk_offline_mode::PendingAchievementInfo pending;
  // The bytes are field 1 with value 5, read back as the game id, then field 9 with value 7.
  EXPECT_TRUE(pending.ParseFromString(std::string("\x08\x05\x48\x07", 4)));
  EXPECT_EQ(pending.game_id(), 5u);
}

}  // namespace
}  // namespace velk
