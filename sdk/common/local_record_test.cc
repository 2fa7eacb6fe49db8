/*
 * Sends protobuf records through the encoder and back, and checks that the values survive and that
 * broken texts are refused. The records are compared by their fields or their serialised bytes,
 * since the stored text differs from one encoding to the next.
 */
#include "sdk/common/local_record.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/common/string_cipher.h"
#include "sdk/modules/velk_protocol/velk_offline_mode_storage_message.pb.h"
#include "sdk/modules/velk_protocol/velk_serialized_assets_message.pb.h"

namespace velk {
namespace {

using velk_offline_mode::AchievedAchievementInfo;
using velk_offline_mode::AchievementMetaInfo;
using velk_serialized_assets::VelkUserAssetsInfoMessage;

// Serialising an empty message succeeds with zero bytes, so the refusal comes from the cipher
// step.
TEST(LocalRecordTest, RecordWithNoFieldCannotBeStored) {
  std::string text = "kept";
  EXPECT_FALSE(EncodeLocalRecord(AchievementMetaInfo(), &text));
}

TEST(LocalRecordTest, GameIdAloneIsATwentyFourCharacterText) {
  AchievementMetaInfo meta;
  meta.set_game_id(1);
  std::string text;
  ASSERT_TRUE(EncodeLocalRecord(meta, &text));
  // Pins the stored length of a very small record, so a change to the text form shows up here.
  EXPECT_EQ(text.size(), 24u);
  AchievementMetaInfo back;
  ASSERT_TRUE(DecodeLocalRecord(text, &back));
  EXPECT_EQ(back.game_id(), 1u);
}

TEST(LocalRecordTest, NegativeAchievementIdSurvives) {
  AchievedAchievementInfo achieved;
  achieved.set_velk_id(7);
  // A negative id shows that the sign gets through both the serialising and the parsing.
  achieved.add_achievement_info()->set_achievement_id(-42);
  std::string text;
  ASSERT_TRUE(EncodeLocalRecord(achieved, &text));
  AchievedAchievementInfo back;
  ASSERT_TRUE(DecodeLocalRecord(text, &back));
  ASSERT_EQ(back.achievement_info_size(), 1);
  EXPECT_EQ(back.achievement_info(0).achievement_id(), -42);
}

TEST(LocalRecordTest, SnapshotsOfTheSameSecondDifferButReadAlike) {
  VelkUserAssetsInfoMessage snapshot;
  snapshot.set_version(1);
  snapshot.set_serializ_time(1700000000);
  snapshot.set_game_id(9);
  snapshot.set_velk_id(10);  // no asset held: the list stays empty
  std::string first;
  std::string second;
  ASSERT_TRUE(EncodeLocalRecord(snapshot, &first));
  ASSERT_TRUE(EncodeLocalRecord(snapshot, &second));
  // Equal records give different texts, so stored texts cannot be compared to find out whether a
  // record has changed.
  EXPECT_NE(first, second);
  for (const std::string& text : {first, second}) {
    VelkUserAssetsInfoMessage back;
    ASSERT_TRUE(DecodeLocalRecord(text, &back));
    // Serialised bytes stand in for an equality operator, which protobuf messages do not have.
    EXPECT_EQ(back.SerializeAsString(), snapshot.SerializeAsString());
    EXPECT_EQ(back.assets_list_size(), 0);
  }
}

TEST(LocalRecordTest, DamagedOrForeignTextsDoNotDecode) {
  AchievementMetaInfo meta;
  meta.set_game_id(1);
  meta.add_meta()->set_name("first_blood");
  std::string text;
  ASSERT_TRUE(EncodeLocalRecord(meta, &text));
  std::string flipped = text;
  // Choosing 'B' where an 'A' already stands makes sure that the text really changes.
  flipped[flipped.size() - 6] = flipped[flipped.size() - 6] == 'A' ? 'B' : 'A';
  // Bytes that decipher but are not a record: a lone field tag.
  std::string not_protobuf;
  // 0x0A opens field 1 as length-delimited and 0x05 announces five bytes that do not follow, so
  // deciphering succeeds and parsing is what fails.
  ASSERT_TRUE(EncodeCipherText(std::string("\x0a\x05", 2), &not_protobuf));

  const std::string kBad[] = {text.substr(0, text.size() - 4), flipped,
                              "not base64 at all", not_protobuf};
  for (const std::string& bad : kBad) {
    // A new record for each text, as a failed decode may leave one partly filled.
    AchievementMetaInfo back;
    EXPECT_FALSE(DecodeLocalRecord(bad, &back)) << bad;
  }
}

}  // namespace
}  // namespace velk
