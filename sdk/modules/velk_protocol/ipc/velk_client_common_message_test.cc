// Checks the compiled overlay messages against their tables, and the rules
// the game and overlay parsers rely on: required fields, enum defaults and
// out-of-range enum values kept aside.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/schema_test_util.h"
#include "sdk/modules/velk_protocol/velk_client_common_message.pb.h"

namespace velk::velk_common_protocol {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using ::velk::ipc_test::EnumRow;
using ::velk::ipc_test::FieldRow;
using ::velk::ipc_test::kOptional;
using ::velk::ipc_test::kRepeated;
using ::velk::ipc_test::kRequired;

// Compares the descriptors compiled into the binary with two hand-written tables, then exercises
// the generated classes directly. File() fetches the file descriptor from the generated pool, and
// the schema tests check it against kFields and kEnums in both directions, so an entry missing on
// either side fails. The remaining tests build or parse messages to pin down behaviour that a
// table cannot show: which fields must be set, what an unset enum reads as, and where an unlisted
// enum number ends up. The tests share just constants and the process-wide descriptor pool, so
// they can run in any order.
constexpr char kPackage[] = "velk.velk_common_protocol";
constexpr char kFileName[] =
    "sdk/modules/velk_protocol/velk_client_common_message.proto";

// clang-format off
constexpr FieldRow kFields[] = {
    {"VelkCrossDisplayFriendList", 1, "backup", kOptional, "uint32", "0", false},
    {"VelkCrossDisplayFriendInviteRequest", 1, "xkq_id", kOptional, "uint64", "0", false},
    {"VelkCrossDisplayLiveCommenting", 1, "game_playing_state", kOptional, "uint32", "0", false},
    {"VelkDisplayCrossDialog", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkDisplayCrossDialog", 2, "is_show", kRequired, "velk.velk_common_protocol.VelkCrossDisplayValue", "CROSS_HIDE", false},
    {"VelkDisplayCrossDialog", 3, "cross_type", kRequired, "velk.velk_common_protocol.VelkCrossType", "CROSS_FRIEND_LIST", false},
    {"VelkDisplayCrossDialog", 4, "friend_list", kOptional, "velk.velk_common_protocol.VelkCrossDisplayFriendList", "-", false},
    {"VelkDisplayCrossDialog", 5, "friend_invite_request", kOptional, "velk.velk_common_protocol.VelkCrossDisplayFriendInviteRequest", "-", false},
    {"VelkDisplayCrossDialog", 6, "live_commenting", kOptional, "velk.velk_common_protocol.VelkCrossDisplayLiveCommenting", "-", false},
    {"VelkCreateBrowserRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCreateBrowserRequest", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkCreateBrowserRequest", 3, "width", kOptional, "uint32", "0", false},
    {"VelkCreateBrowserRequest", 4, "height", kOptional, "uint32", "0", false},
    {"VelkCreateBrowserRequest", 5, "url", kOptional, "string", "empty", false},
    {"VelkCreateBrowserRequest", 6, "window_type", kOptional, "velk.velk_common_protocol.VelkBrowserWindowType", "VELK_BROWSER_WINDOW_NORNAL", false},
    {"VelkCreateBrowserRequest", 7, "has_back_button", kOptional, "bool", "false", false},
    {"VelkCreateBrowserRequest", 8, "has_refresh_button", kOptional, "bool", "false", false},
    {"VelkNavigateWebRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkNavigateWebRequest", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkNavigateWebRequest", 3, "url", kOptional, "string", "empty", false},
    {"VelkCloseBrowserRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCloseBrowserRequest", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkUpdateGameSourceState", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateGameSourceState", 2, "source_state", kRequired, "velk.velk_common_protocol.VelkSourceState", "SOURCE_STATE_UNKNOW", false},
    {"VelkUpdateGameSourceState", 3, "source_param", kOptional, "string", "empty", false},
    {"VelkGameAchievementUnlock", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameAchievementUnlock", 2, "achievement_json", kRequired, "string", "empty", false},
    {"VelkCrossDisplayMsg", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCrossDisplayMsg", 2, "is_show", kOptional, "velk.velk_common_protocol.VelkCrossDisplayValue", "CROSS_HIDE", false},
    {"VelkCrossDisplayMsg", 3, "cross_type", kOptional, "velk.velk_common_protocol.VelkCrossType", "CROSS_FRIEND_LIST", false},
    {"VelkCreateBrowserResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCreateBrowserResponse", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkCreateBrowserResponse", 3, "result", kOptional, "uint32", "0", false},
    {"VelkNavigateWebResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkNavigateWebResponse", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkNavigateWebResponse", 3, "result", kOptional, "uint32", "0", false},
    {"VelkCloseBrowserResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkCloseBrowserResponse", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkCloseBrowserResponse", 3, "result", kOptional, "uint32", "0", false},
    {"VelkBrowserWebEvent", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkBrowserWebEvent", 2, "browser_id", kOptional, "uint32", "0", false},
    {"VelkBrowserWebEvent", 3, "event_name", kOptional, "string", "empty", false},
    {"VelkBrowserWebEvent", 4, "event_param", kOptional, "string", "empty", false},
    {"VelkClosePopupWindow", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkClosePopupWindow", 2, "window_id", kOptional, "uint32", "0", false},
    {"VelkClosePopupWindow", 3, "event_tag", kOptional, "uint32", "0", false},
    {"VelkClosePopupWindow", 4, "window_type", kOptional, "uint32", "0", false},
    {"VelkPopupWindowResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkPopupWindowResponse", 2, "window_id", kOptional, "uint32", "0", false},
    {"VelkPopupWindowResponse", 3, "event_tag", kOptional, "uint32", "0", false},
    {"VelkPopupWindowResponse", 4, "window_type", kOptional, "uint32", "0", false},
    {"VelkPopupWindowResponse", 5, "response", kOptional, "velk.velk_common_protocol.VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_UNKNOW", false},
    {"VelkSetNotifyWindowPosition", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkSetNotifyWindowPosition", 2, "window", kRequired, "velk.velk_common_protocol.VelkNotifyWindowType", "VELK_NOTIFY_WINDOW_UNLOCK_ACHIEVEMENT", false},
    {"VelkSetNotifyWindowPosition", 3, "position", kRequired, "velk.velk_common_protocol.VelkNotifyWindowPosition", "VELK_NOTIFY_WINDOW_POSITION_TOP_LEFT", false},
    {"VelkSetNotifyWindowPosition", 4, "horizontal_inset", kOptional, "uint32", "0", false},
    {"VelkSetNotifyWindowPosition", 5, "vertical_inset", kOptional, "uint32", "0", false},
    {"VelkCommmonKeyValue", 1, "key", kOptional, "string", "empty", false},
    {"VelkCommmonKeyValue", 2, "value", kOptional, "string", "empty", false},
};
// clang-format on

// clang-format off
constexpr EnumRow kEnums[] = {
    {"EnumLimit", "EnumLimitMaxRepeatedCoplayerCount", 100},
    {"VelkCrossDisplayValue", "CROSS_HIDE", 0},
    {"VelkCrossDisplayValue", "CROSS_SHOW", 1},
    {"VelkCrossType", "CROSS_FRIEND_LIST", 1},
    {"VelkCrossType", "CROSS_FRIEND_INVITE_TIPS_REQUEST", 2},
    {"VelkCrossType", "CROSS_FRIEND_INVITE_DETAIL_REQUEST", 3},
    {"VelkCrossType", "CROSS_FRIEND_INVITE_TIPS_RESULT", 4},
    {"VelkCrossType", "CROSS_IN_GAME_STORE_PURCHASE", 5},
    {"VelkCrossType", "CROSS_BROWSER", 6},
    {"VelkCrossType", "CROSS_ACHIEVEMENT_UNLOCKED", 7},
    {"VelkCrossType", "CROSS_LIVE_COMMENTING", 8},
    {"VelkBrowserWindowType", "VELK_BROWSER_WINDOW_NORNAL", 1},
    {"VelkBrowserWindowType", "VELK_BROWSER_WINDOW_PURCHASE", 2},
    {"VelkSourceState", "SOURCE_STATE_UNKNOW", 0},
    {"VelkSourceState", "SOURCE_STATE_IN_SOURCE", 1},
    {"VelkSourceState", "SOURCE_STATE_OUT_SOURCE", 2},
    {"VelkInviteResultValue", "VELK_INVITE_RESULT_ACCEPT", 1},
    {"VelkInviteResultValue", "VELK_INVITE_RESULT_REJECT", 2},
    {"VelkInviteResultValue", "VELK_INVITE_RESULT_IGNORE", 3},
    {"VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_CENTER", 0},
    {"VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_TOP_LEFT", 1},
    {"VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_TOP_RIGHT", 2},
    {"VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_BOTTOM_LEFT", 3},
    {"VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_BOTTOM_RIGHT", 4},
    {"VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_UNKNOW", 0},
    {"VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_CONFIRM", 1},
    {"VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_CANCLE", 2},
    {"VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_TIMEOUT", 3},
    {"VelkPopupWindowResponseType", "VELK_POPUP_WINDOW_RESPONSE_CLOSE", 4},
    {"VelkNotifyWindowType", "VELK_NOTIFY_WINDOW_UNLOCK_ACHIEVEMENT", 1},
    {"VelkNotifyWindowType", "VELK_NOTIFY_WINDOW_INVITE_FRIEND", 2},
    {"VelkNotifyWindowType", "VELK_NOTIFY_WINDOW_OVERLAY_PANEL", 3},
    {"VelkNotifyWindowPosition", "VELK_NOTIFY_WINDOW_POSITION_TOP_LEFT", 1},
    {"VelkNotifyWindowPosition", "VELK_NOTIFY_WINDOW_POSITION_TOP_RIGHT", 2},
    {"VelkNotifyWindowPosition", "VELK_NOTIFY_WINDOW_POSITION_BOTTOM_LEFT", 3},
    {"VelkNotifyWindowPosition", "VELK_NOTIFY_WINDOW_POSITION_BOTTOM_RIGHT", 4},
};
// clang-format on

const FileDescriptor* File() {
  // The lookup goes by the exact path given to protoc, so moving the .proto or changing the
  // include root changes the key and yields null. The descriptor belongs to the pool and must not
  // be deleted by the caller.
  return DescriptorPool::generated_pool()->FindFileByName(kFileName);
}

// Pins the file-level facts that the per-field tables cannot express: package, syntax, options,
// imports and the number of top-level types.
TEST(VelkClientCommonMessageSchema, FileIsRegisteredUnderItsName) {
  const FileDescriptor* file = File();
  // This has to be a fatal assertion, because the lines below dereference the pointer and a failed
  // lookup returns null.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), kPackage);
  // The syntax decides much of what the later tests rely on: proto2 gives required fields,
  // presence for scalars and closed enums whose unlisted numbers are set aside. Under proto3 the
  // out-of-range test below would see 7 stored in the field instead.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
  // A serialized size of zero means that no file option is set at all, so adding one to the
  // .proto, for instance optimize_for, fails here.
  EXPECT_EQ(file->options().ByteSizeLong(), 0u);
  EXPECT_EQ(file->dependency_count(), 0);
  // Counts top-level messages, and matches the 18 distinct message names in kFields. A new message
  // needs its rows there, this number, and an entry in the completeness test below.
  EXPECT_EQ(file->message_type_count(), 18);
  // Ten is the number of distinct enum names in kEnums, with EnumLimit counted although it has a
  // single value.
  EXPECT_EQ(file->enum_type_count(), 10);
}

// Works in two steps: the helper compares the rows with the schema, then the set comparison makes
// sure that the table and the file name the same messages.
TEST(VelkClientCommonMessageSchema, FieldsMatchTheTable) {
  ipc_test::ExpectFieldsMatch(kPackage, kFields);
  // A set is used because a message has one row per field; the eight rows of
  // VelkCreateBrowserRequest, for example, collapse into one name.
  std::set<std::string> listed;
  for (const FieldRow& row : kFields) listed.insert(row.message);
  // Equality of the sets catches both a message in the file without a row and a row whose message
  // is gone. A message with no fields would also fail, since it could have no row.
  EXPECT_EQ(ipc_test::AllMessageNames(File()), listed);
}

// The same two-step check as for the fields, with the enum names taken from kEnums.
TEST(VelkClientCommonMessageSchema, EnumsMatchTheTable) {
  ipc_test::ExpectEnumsMatch(kPackage, kEnums);
  std::set<std::string> listed;
  for (const EnumRow& row : kEnums) listed.insert(row.enum_name);
  EXPECT_EQ(ipc_test::AllEnumNames(File()), listed);
}

// Probes the generated range checks just inside and just outside both ends of two enums. One
// starts at 0 and the other at 1, so 0 is accepted for VelkPopupWindowPosition but rejected for
// VelkInviteResultValue.
TEST(VelkClientCommonMessageSchema, ValidityTestsFollowTheEnums) {
  struct Case {
    // The generated IsValid functions take a plain int, which lets a case pass numbers such as -1
    // or 5 that have no enumerator.
    bool (*is_valid)(int);
    int value;
    bool valid;
  } const kCases[] = {
      {VelkPopupWindowPosition_IsValid, -1, false},
      {VelkPopupWindowPosition_IsValid, 0, true},
      {VelkPopupWindowPosition_IsValid, 4, true},
      {VelkPopupWindowPosition_IsValid, 5, false},
      {VelkInviteResultValue_IsValid, 0, false},
      {VelkInviteResultValue_IsValid, 1, true},
      {VelkInviteResultValue_IsValid, 3, true},
      {VelkInviteResultValue_IsValid, 4, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.is_valid(c.value), c.valid) << c.value;
  }
}

// Which fields make each message complete: everything else may be absent.
TEST(VelkClientCommonMessageSchema, RequiredFieldsDecideCompleteness) {
  // One message to fill in, together with the names of the fields that it cannot do without. The
  // case owns the message, so the vector frees the messages when the test ends.
  struct Case {
    std::unique_ptr<Message> message;
    std::vector<std::string> required;
  };
  // The cases are added one at a time because unique_ptr can only be moved, and an initializer
  // list would have to copy them.
  std::vector<Case> cases;
  // Takes ownership of the raw pointer, so callers pass a fresh object and do not keep or delete
  // it.
  auto add = [&cases](Message* message, std::vector<std::string> required) {
    cases.push_back({std::unique_ptr<Message>(message), std::move(required)});
  };
  // These four have no required fields, so an empty list is expected and the message counts as
  // complete from the start.
  add(new VelkCommmonKeyValue, {});
  add(new VelkCrossDisplayFriendList, {});
  add(new VelkCrossDisplayFriendInviteRequest, {});
  add(new VelkCrossDisplayLiveCommenting, {});
  // The names must agree with the kRequired rows of the same message in kFields. A required field
  // left out of the list keeps the message incomplete and fails the last check of the loop.
  add(new VelkDisplayCrossDialog, {"game_id", "is_show", "cross_type"});
  add(new VelkSetNotifyWindowPosition, {"game_id", "window", "position"});
  add(new VelkUpdateGameSourceState, {"game_id", "source_state"});
  add(new VelkGameAchievementUnlock, {"game_id", "achievement_json"});
  // The remaining ten messages require just game_id. The explicit initializer_list of Message
  // pointers is needed because the elements have different classes and no common type could be
  // deduced.
  for (auto* message : std::initializer_list<Message*>{
           new VelkCreateBrowserRequest, new VelkNavigateWebRequest,
           new VelkCloseBrowserRequest, new VelkCrossDisplayMsg,
           new VelkCreateBrowserResponse, new VelkNavigateWebResponse,
           new VelkCloseBrowserResponse, new VelkBrowserWebEvent,
           new VelkClosePopupWindow, new VelkPopupWindowResponse}) {
    add(message, {"game_id"});
  }
  // Four empty lists, four with several names and ten with game_id alone make 18, the same number
  // as the file's message count, so a forgotten message shows up here.
  ASSERT_EQ(cases.size(), 18u);
  for (Case& c : cases) {
    SCOPED_TRACE(c.message->GetTypeName());
    const auto* descriptor = c.message->GetDescriptor();
    const auto* reflection = c.message->GetReflection();
    // A fresh message has nothing set, so it is initialized exactly when it requires nothing.
    EXPECT_EQ(c.message->IsInitialized(), c.required.empty());
    for (const std::string& name : c.required) {
      // Checked before each field is set, so the message has to stay incomplete until the last
      // name is handled. For VelkDisplayCrossDialog this holds before game_id, before is_show and
      // before cross_type.
      EXPECT_FALSE(c.message->IsInitialized());
      const auto* field = descriptor->FindFieldByName(name);
      ASSERT_NE(field, nullptr);
      if (field->cpp_type() == field->CPPTYPE_ENUM) {
        // Setting a field to its own default still marks it present, which is all that
        // completeness needs. Taking the default also guarantees a listed value; a fixed 0 would
        // not be one for cross_type, whose values start at 1.
        reflection->SetEnum(c.message.get(), field,
                            field->default_value_enum());
      } else if (field->cpp_type() == field->CPPTYPE_STRING) {
        reflection->SetString(c.message.get(), field, "{}");
      } else {
        // This branch assumes uint64, which fits because game_id is the one required field here
        // that is neither enum nor string. Reflection aborts on a type mismatch, so a required
        // uint32 would need a branch of its own.
        reflection->SetUInt64(c.message.get(), field, 7);
      }
    }
    EXPECT_TRUE(c.message->IsInitialized());
  }
}

// An unset proto2 enum reads as the value declared first, not as 0. Four of the enums checked here
// start at 1, so a reader that needs to tell "absent" from the first value has to ask the has_
// accessor.
TEST(VelkClientCommonMessageSchema, UnsetEnumsReadTheirFirstValue) {
  EXPECT_EQ(VelkDisplayCrossDialog().cross_type(), CROSS_FRIEND_LIST);
  EXPECT_EQ(VelkCrossDisplayMsg().cross_type(), CROSS_FRIEND_LIST);
  EXPECT_EQ(VelkCreateBrowserRequest().window_type(),
            VELK_BROWSER_WINDOW_NORNAL);
  EXPECT_EQ(VelkSetNotifyWindowPosition().window(),
            VELK_NOTIFY_WINDOW_UNLOCK_ACHIEVEMENT);
  EXPECT_EQ(VelkSetNotifyWindowPosition().position(),
            VELK_NOTIFY_WINDOW_POSITION_TOP_LEFT);
  EXPECT_EQ(VelkPopupWindowResponse().response(),
            VELK_POPUP_WINDOW_RESPONSE_UNKNOW);
}

TEST(VelkClientCommonMessageSchema, OutOfRangeEnumIsKeptAsUnknownField) {
  // game_id 1, window_id 2, response 7 (not a response type).
  const std::string wire("\x08\x01\x10\x02\x28\x07", 6);
  // In the bytes above, 0x28 is the tag of field 5 with varint type (5 * 8 + 0 = 40), and the
  // listed response types end at 4, so 7 has no enumerator.
  VelkPopupWindowResponse response;
  // Parsing succeeds because response is optional and the one required field, game_id, is present.
  ASSERT_TRUE(response.ParseFromString(wire));
  // The rejected number does not count as presence, so the field looks exactly as if the sender
  // had left it out.
  EXPECT_FALSE(response.has_response());
  EXPECT_EQ(response.response(), VELK_POPUP_WINDOW_RESPONSE_UNKNOW);
  EXPECT_EQ(response.window_id(), 2u);
  // Unknown fields are written after the known ones. The bytes come back identical here because
  // the set-aside field 5 has the highest number in the input; a lower one would move to the end.
  EXPECT_EQ(response.SerializeAsString(), wire);
}

}  // namespace
}  // namespace velk::velk_common_protocol
