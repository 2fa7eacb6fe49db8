// The pushed-content schema: its layout, and what a checked parse of a
// pushed notice accepts.
#include <gtest/gtest.h>

#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/push_content_message.pb.h"

namespace velk {
namespace {

using schema_test::Hex;
using schema_test::Unhex;

TEST(PushContentMessageTest, FileDeclaresItsTypesInOrder) {
  const auto* file = PersonalGamedataNotify::descriptor()->file();
  EXPECT_EQ(file->package(), "velk");
  // ASSERT stops the test here, since dependency(0) may not be read when the file has no imports.
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/cs/personal_gamedata_message.proto");
  ASSERT_EQ(file->enum_type_count(), 2);
  // Descriptors are unique within the generated pool, so comparing pointers is enough to show that
  // this enumeration comes first.
  EXPECT_EQ(file->enum_type(0), EnumAntiCheatNotifyType_descriptor());
  schema_test::ExpectEnum(EnumAntiCheatNotifyType_descriptor(),
                          {{"EnumAntiCheatNotifyTypeInvalid", 0},
                           {"EnumAntiCheatNotifyTypeTips", 1},
                           {"EnumAntiCheatNotifyTypeKickOffGame", 2},
                           {"EnumAntiCheatNotifyTypeMax", 3}});
  schema_test::ExpectEnum(
      EnumPersonalGamedataNotifyType_descriptor(),
      {{"EnumPersonalGamedataNotifyTypeInvalid", 0},
       {"EnumPersonalGamedataNotifyTypeFriendPropertyChanged", 1},
       {"EnumPersonalGamedataNotifyTypeMax", 2}});
  schema_test::ExpectMessageOrder(
      file,
      {"MultiLanguageContent", "AntiCheatTips", "AntiCheatKickOffGame",
       "AntiCheatNotify", "FriendChangedCommonKeyValueNodes",
       "PersonalGamedataFriendPropertyChanged", "PersonalGamedataNotify"});
  // ExpectFields starts a new group whenever the message name changes, so the rows of one message
  // must stay together and list all its fields in declaration order. No row gives a default text,
  // which makes the helper insist that the field has no explicit default.
  schema_test::ExpectFields({
      {"velk.MultiLanguageContent", 1, "required", "string", "language"},
      {"velk.MultiLanguageContent", 2, "required", "string", "content"},
      {"velk.AntiCheatTips", 1, "required", "uint64", "gameid"},
      {"velk.AntiCheatTips", 2, "required", "uint64", "xkq_id"},
      {"velk.AntiCheatTips", 3, "repeated", "velk.MultiLanguageContent",
       "warning_content"},
      {"velk.AntiCheatKickOffGame", 1, "required", "uint64", "gameid"},
      {"velk.AntiCheatKickOffGame", 2, "required", "uint64", "xkq_id"},
      {"velk.AntiCheatKickOffGame", 3, "repeated", "velk.MultiLanguageContent",
       "warning_content"},
      {"velk.AntiCheatNotify", 1, "required", "velk.EnumAntiCheatNotifyType",
       "notify_type"},
      {"velk.AntiCheatNotify", 2, "optional", "velk.AntiCheatTips", "tips"},
      {"velk.AntiCheatNotify", 3, "optional", "velk.AntiCheatKickOffGame",
       "kick_off_game"},
      {"velk.FriendChangedCommonKeyValueNodes", 1, "required", "uint64",
       "friend_velkid"},
      {"velk.FriendChangedCommonKeyValueNodes", 2, "optional", "uint32",
       "changed_timestamp"},
      {"velk.PersonalGamedataFriendPropertyChanged", 1, "required", "uint64",
       "gameid"},
      {"velk.PersonalGamedataFriendPropertyChanged", 2, "required", "uint64",
       "xkq_id"},
      {"velk.PersonalGamedataFriendPropertyChanged", 3, "repeated",
       "velk.FriendChangedCommonKeyValueNodes", "friends_changed_properties"},
      {"velk.PersonalGamedataNotify", 1, "required",
       "velk.EnumPersonalGamedataNotifyType", "notify_type"},
      {"velk.PersonalGamedataNotify", 2, "optional",
       "velk.PersonalGamedataFriendPropertyChanged", "friend_property_changed"},
  });
}

// ParseFromString returns false when a required field is missing, also inside a submessage that is
// present. In the three-friends case, the list is 0x10 = 16 bytes: 4 for the two ids and 3 entries
// of 4 bytes. Friend 0x0B appears twice and is accepted, because a repeated field does not reject
// duplicates.
TEST(PushContentMessageTest, ACheckedParseDemandsEveryRequiredField) {
  struct Case {
    const char* what;
    const char* hex;
    bool parses;
  } const kCases[] = {
      {"type 1 and no friend list", "08 01", true},
      {"type Max is a declared value", "08 02", true},
      {"type 3 is outside the enumeration", "08 03", false},
      {"no type", "12 04 08 07 10 09", false},
      {"three friends",
       "08 01 12 10 08 07 10 09 1A 02 08 0B 1A 02 08 0B 1A 02 08 0C", true},
      {"a list without its account id", "08 01 12 02 08 07", false},
      {"an entry without its friend", "08 01 12 08 08 07 10 09 1A 02 10 05",
       false},
  };
  for (const Case& c : kCases) {
    PersonalGamedataNotify notice;
    EXPECT_EQ(notice.ParseFromString(Unhex(c.hex)), c.parses) << c.what;
  }
  // A type outside the enumeration is kept as an unknown field.
  PersonalGamedataNotify notice;
  // The partial parse skips the check for required fields; a checked parse of these bytes returns
  // false, as the table above shows. The partial serializer is used below for the same reason, as
  // notify_type is still unset.
  ASSERT_TRUE(notice.ParsePartialFromString(Unhex("08 03")));
  EXPECT_FALSE(notice.has_notify_type());
  EXPECT_EQ(Hex(notice.SerializePartialAsString()), "08 03");
  // An absent list reads as the empty default.
  ASSERT_TRUE(notice.ParseFromString(Unhex("08 01")));
  // The getter can be called without a has_ check: with no list on the wire it returns the default
  // instance, whose size is 0. The earlier unknown field is gone too, since parsing clears the
  // message first.
  EXPECT_EQ(notice.friend_property_changed().friends_changed_properties_size(),
            0);
  AntiCheatNotify cheat;
  // This enumeration ends at 3 where the other one ends at 2, so 3 passes here and 4 is the first
  // number refused. The refusal comes from the required notify_type staying unset.
  EXPECT_FALSE(cheat.ParseFromString(Unhex("08 04")));
  EXPECT_TRUE(cheat.ParseFromString(Unhex("08 03")));
}

}  // namespace
}  // namespace velk
