// The overlay (cross) schema against its tables: every field and command,
// the file as registered, and the envelope's bytes as protoc reads them.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/schema_registration.h"
#include "sdk/modules/velk_protocol/ipc/schema_test_util.h"
#include "sdk/modules/velk_protocol/velk_cross_message.pb.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk::velk_cross_protocol {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using ::velk::ipc_test::EnumRow;
using ::velk::ipc_test::FieldRow;
using ::velk::ipc_test::kOptional;
using ::velk::ipc_test::kRepeated;
using ::velk::ipc_test::kRequired;

// Checks the cross schema at three levels: its compiled descriptors against kFields and kEnums,
// its registration with the generated pool, and the bytes of a minimal envelope. Unlike a table
// check, the registration tests compare object addresses and ask the pool whether a file has been
// built yet. That last question depends on process state, since a lookup by any earlier test
// builds the file, so the test concerned skips itself in that case. The wire test encodes one
// command, decodes it with a separate decoder and parses it back with the generated class.
constexpr char kPackage[] = "velk.velk_cross_protocol";
// The pool is keyed by this full path, while the decoding helper in the wire test is given just
// the bare file name.
constexpr char kFileName[] =
    "sdk/modules/velk_protocol/velk_cross_message.proto";

// Adjacent string literals are joined by the compiler, so COMMON "VelkClosePopupWindow" becomes
// one fully qualified type name. The prefix also shows which of the two packages a field's type
// comes from.
#define COMMON "velk.velk_common_protocol."
// Marks types declared in this package. Both macros are undefined again after the tables, so that
// such short names do not reach the tests below.
#define CROSS "velk.velk_cross_protocol."
// clang-format off
constexpr FieldRow kFields[] = {
    {"CoplayerInfo", 1, "xkq_id", kRequired, "uint64", "0", false},
    {"CoplayerInfo", 2, "play_time", kOptional, "uint64", "0", false},
    {"CoplayerInfo", 3, "user_defined_field", kOptional, "string", "empty", false},
    {"VelkUpdateCoPlayerInfoMsg", 1, "result", kRequired, "uint32", "0", false},
    {"VelkUpdateCoPlayerInfoMsg", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkUpdateCoPlayerInfoMsg", 3, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkUpdateCoPlayerInfoMsg", 4, "curr_time", kRequired, "uint64", "0", false},
    {"VelkUpdateCoPlayerInfoMsg", 5, "coplayer_info", kRepeated, CROSS "CoplayerInfo", "-", false},
    {"VelkKeyValueResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkKeyValueResponse", 2, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkKeyValueResponse", 3, "key", kRequired, "string", "empty", false},
    {"VelkKeyValueResponse", 4, "value", kOptional, "string", "empty", false},
    {"VelkInviteXKQFriendIntoGameMsg", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInviteXKQFriendIntoGameMsg", 2, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkInviteXKQFriendResponse", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkInviteXKQFriendResponse", 2, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkInviteXKQFriendResponse", 3, "result", kRequired, COMMON "VelkInviteResultValue", "VELK_INVITE_RESULT_ACCEPT", false},
    {"VelkUpdateXKQCoPlayerInfoRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkKeyValueRequest", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkKeyValueRequest", 2, "xkq_id", kRequired, "uint64", "0", false},
    {"VelkKeyValueRequest", 3, "key", kOptional, "string", "empty", false},
    {"VelkShowPopupWindow", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkShowPopupWindow", 2, "window_id", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 3, "event_tag", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 4, "position", kOptional, COMMON "VelkPopupWindowPosition", "VELK_POPUP_WINDOW_POSITION_CENTER", false},
    {"VelkShowPopupWindow", 5, "window_type", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 6, "width", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 7, "height", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 8, "countdown", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 9, "duration", kOptional, "uint32", "0", false},
    {"VelkShowPopupWindow", 10, "has_close_button", kOptional, "bool", "false", false},
    {"VelkShowPopupWindow", 11, "need_close_window_after_click_confirm_button", kOptional, "bool", "false", false},
    {"VelkShowPopupWindow", 12, "need_close_window_after_click_cancle_button", kOptional, "bool", "false", false},
    {"VelkShowPopupWindow", 13, "title", kOptional, "string", "empty", false},
    {"VelkShowPopupWindow", 14, "desc", kOptional, "string", "empty", false},
    {"VelkShowPopupWindow", 15, "icon_url", kOptional, "string", "empty", false},
    {"VelkShowPopupWindow", 16, "confirm_button", kOptional, "string", "empty", false},
    {"VelkShowPopupWindow", 17, "cancle_button", kOptional, "string", "empty", false},
    {"VelkCrossMessage", 1, "cmd", kRequired, CROSS "VelkCommands", "VELK_XC_CROSS_SHOW_DLG", false},
    {"VelkCrossMessage", 2, "display_cross_dialog", kOptional, COMMON "VelkDisplayCrossDialog", "-", false},
    {"VelkCrossMessage", 3, "update_coplayer_info_msg", kOptional, CROSS "VelkUpdateCoPlayerInfoMsg", "-", false},
    {"VelkCrossMessage", 4, "create_browser_request", kOptional, COMMON "VelkCreateBrowserRequest", "-", false},
    {"VelkCrossMessage", 5, "navigate_web_request", kOptional, COMMON "VelkNavigateWebRequest", "-", false},
    {"VelkCrossMessage", 6, "close_browser_request", kOptional, COMMON "VelkCloseBrowserRequest", "-", false},
    {"VelkCrossMessage", 7, "update_game_source_state", kOptional, COMMON "VelkUpdateGameSourceState", "-", false},
    {"VelkCrossMessage", 8, "game_achievement_unlock", kOptional, COMMON "VelkGameAchievementUnlock", "-", false},
    {"VelkCrossMessage", 9, "key_value_response", kOptional, CROSS "VelkKeyValueResponse", "-", false},
    {"VelkCrossMessage", 10, "invite_xkq_friend_into_game_msg", kOptional, CROSS "VelkInviteXKQFriendIntoGameMsg", "-", false},
    {"VelkCrossMessage", 11, "invite_xkq_response_to_inviter", kOptional, CROSS "VelkInviteXKQFriendResponse", "-", false},
    {"VelkCrossMessage", 12, "cross_display_msg", kOptional, COMMON "VelkCrossDisplayMsg", "-", false},
    {"VelkCrossMessage", 13, "update_xkq_coplayer_info_request", kOptional, CROSS "VelkUpdateXKQCoPlayerInfoRequest", "-", false},
    {"VelkCrossMessage", 14, "create_browser_response", kOptional, COMMON "VelkCreateBrowserResponse", "-", false},
    {"VelkCrossMessage", 15, "navigate_web_response", kOptional, COMMON "VelkNavigateWebResponse", "-", false},
    {"VelkCrossMessage", 16, "browser_web_event", kOptional, COMMON "VelkBrowserWebEvent", "-", false},
    {"VelkCrossMessage", 17, "close_browser_response", kOptional, COMMON "VelkCloseBrowserResponse", "-", false},
    {"VelkCrossMessage", 18, "key_value_request", kOptional, CROSS "VelkKeyValueRequest", "-", false},
    {"VelkCrossMessage", 19, "show_popup_window", kOptional, CROSS "VelkShowPopupWindow", "-", false},
    {"VelkCrossMessage", 20, "close_popup_window", kOptional, COMMON "VelkClosePopupWindow", "-", false},
    {"VelkCrossMessage", 21, "popup_window_response", kOptional, COMMON "VelkPopupWindowResponse", "-", false},
    {"VelkCrossMessage", 22, "set_notify_windows_position", kOptional, COMMON "VelkSetNotifyWindowPosition", "-", false},
};

// The commands form two runs, 2000 to 2010 and 3000 to 3009, 21 values in all. The first row is
// also what an unset cmd reads as, which is why kFields gives VELK_XC_CROSS_SHOW_DLG as its
// default.
constexpr EnumRow kEnums[] = {
    {"VelkCommands", "VELK_XC_CROSS_SHOW_DLG", 2000},
    {"VelkCommands", "VELK_XC_COPLAYER_LIST", 2001},
    {"VelkCommands", "VELK_XC_CREATE_BROWSER_REQUEST", 2002},
    {"VelkCommands", "VELK_XC_NAVIGATE_REQUEST", 2003},
    {"VelkCommands", "VELK_XC_CLOSE_BROWSER_REQUEST", 2004},
    {"VelkCommands", "VELK_XC_GAME_SOURCE_UPDATE", 2005},
    {"VelkCommands", "VELK_XC_GAME_ACHIEVEMENT_UNLOCKED", 2006},
    {"VelkCommands", "VELK_XC_KEY_VALUE_RESPONSE", 2007},
    {"VelkCommands", "VELK_XC_SHOW_POPUP_WINDOW", 2008},
    {"VelkCommands", "VELK_XC_CLOSE_POPUP_WINDOW", 2009},
    {"VelkCommands", "VELK_XC_SET_NOTIFY_WINDOW_POSITION", 2010},
    {"VelkCommands", "VELK_CX_CROSS_SEND_FRIEND_INVITE_MSG", 3000},
    {"VelkCommands", "VELK_CX_CROSS_FRIEND_INVITE_RESPONSE", 3001},
    {"VelkCommands", "VELK_CX_CROSS_DISPLAY_MSG", 3002},
    {"VelkCommands", "VELK_CX_COPLAYER_LIST_REQUEST", 3003},
    {"VelkCommands", "VELK_CX_CREATE_BROWSER_RESPONSE", 3004},
    {"VelkCommands", "VELK_CX_NAVIGATE_RESPONSE", 3005},
    {"VelkCommands", "VELK_CX_SEND_WEB_EVENT", 3006},
    {"VelkCommands", "VELK_CX_CLOSE_BROWSER_RESPONSE", 3007},
    {"VelkCommands", "VELK_CX_KEY_VALUE_REQUEST", 3008},
    {"VelkCommands", "VELK_CX_POPUP_WINDOW_RESPONSE", 3009},
};
// clang-format on
#undef COMMON
#undef CROSS

// Gives the same pointer on each call once the file is built, which the registration test uses to
// detect a second build.
const FileDescriptor* File() {
  return DescriptorPool::generated_pool()->FindFileByName(kFileName);
}

// Checks the file as a whole: its package, its published name and single import, and the order in
// which its types are declared.
TEST(VelkCrossMessageSchema, FileIsRegisteredUnderItsName) {
  const FileDescriptor* file = File();
  ipc_test::ExpectPlainFile(file, kPackage);
  // The braces list the expected imports. The common schema is the one entry, and it supplies the
  // types marked COMMON in the field table.
  schema_test::ExpectPublishedFile(
      file, kFileName,
      {"sdk/modules/velk_protocol/velk_client_common_message.proto"}, 3840);
  // Declaration order is the order of the descriptor's types.
  EXPECT_EQ(
      ipc_test::MessageOrder(file),
      (std::vector<std::string>{
          "CoplayerInfo", "VelkUpdateCoPlayerInfoMsg", "VelkKeyValueResponse",
          "VelkInviteXKQFriendIntoGameMsg", "VelkInviteXKQFriendResponse",
          "VelkUpdateXKQCoPlayerInfoRequest", "VelkKeyValueRequest",
          "VelkShowPopupWindow", "VelkCrossMessage"}));
  // Having VelkCommands as the sole enum also completes the command test below, which therefore
  // needs no comparison of enum names.
  EXPECT_EQ(ipc_test::EnumOrder(file),
            std::vector<std::string>{"VelkCommands"});
}

// The envelope VelkCrossMessage has its rows in the table like the payload messages, so the set of
// listed names can be compared with the file without adding anything.
TEST(VelkCrossMessageSchema, FieldsMatchTheTable) {
  ipc_test::ExpectFieldsMatch(kPackage, kFields);
  std::set<std::string> listed;
  for (const FieldRow& row : kFields) listed.insert(row.message);
  // Fails for a message without rows as well as for rows whose message no longer exists; the set
  // removes the repeats that come from having one row per field.
  EXPECT_EQ(ipc_test::AllMessageNames(File()), listed);
}

// Compares names and numbers. The numbers travel on the wire as cmd, so renumbering a command
// breaks a peer built from the older schema even though the code still compiles.
TEST(VelkCrossMessageSchema, CommandsMatchTheTable) {
  ipc_test::ExpectEnumsMatch(kPackage, kEnums);
}

// Registration must be repeatable, because several callers may each ask for it. The test calls it
// twice after the file has been built and checks that the identity of the objects has not changed.
TEST(VelkCrossMessageSchema, RegistrationRunsOnceAndChangesNothingAfter) {
  // Fetched before the calls, so the file is already built and a second build would show up as a
  // different address.
  const FileDescriptor* before = File();
  protobuf_AddDesc_velk_cross_message();
  protobuf_AddDesc_velk_cross_message();
  // Compares addresses, not contents: descriptors are matched by pointer throughout protobuf, so
  // an equal but separate copy would not do.
  EXPECT_EQ(File(), before);
  EXPECT_EQ(VelkCrossMessage::descriptor()->file(), before);
  // The factory returns the prototype registered for a descriptor. Getting the class's own default
  // instance shows that code which creates messages by descriptor reaches the generated class and
  // not a dynamic one.
  EXPECT_EQ(&VelkCrossMessage::default_instance(),
            google::protobuf::MessageFactory::generated_factory()->GetPrototype(
                VelkCrossMessage::descriptor()));
}

// Registration puts the two schemas in the generated pool without building
// their descriptors: the first lookup by name builds the file whole. Run
// alone (as CTest runs every test) the pool has built neither before; an
// earlier test of the same process may have, and then nothing is left to
// see.
TEST(VelkCrossMessageSchema, RegistrationLeavesTheBuildToTheFirstLookup) {
  // One schema to register: its path for asking the pool, the function that registers it, and a
  // full message name whose lookup should trigger the build.
  struct Case {
    const char* file;
    void (*registration)();
    const char* message;
  } kCases[] = {
      {"sdk/modules/velk_protocol/velk_cross_message.proto",
       protobuf_AddDesc_velk_cross_message,
       "velk.velk_cross_protocol.VelkCrossMessage"},
      {"sdk/modules/velk_protocol/velk_game_streaming_message.proto",
       protobuf_AddDesc_velk_game_streaming_message,
       "velk.velk_game_streaming_protocol.VelkGameStreamingMessage"},
  };
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  // The skip is decided in a loop of its own, before anything is registered or looked up, so the
  // decision rests on what earlier tests did and not on this test's own lookups.
  for (const Case& c : kCases) {
    // InternalIsFileLoaded reports the state without changing it. FindFileByName would build the
    // file and so destroy the very condition being tested.
    if (pool->InternalIsFileLoaded(c.file)) {
      GTEST_SKIP() << c.file << " was built by an earlier test";
    }
  }
  for (const Case& c : kCases) {
    // Called twice to show that a repeated registration does not build the file either.
    c.registration();
    c.registration();
    EXPECT_FALSE(pool->InternalIsFileLoaded(c.file)) << c.file;
    // Looking up a message by its full name makes the pool find the file that declares it and
    // build that file, with no earlier lookup by path.
    const google::protobuf::Descriptor* type =
        pool->FindMessageTypeByName(c.message);
    ASSERT_NE(type, nullptr) << c.message;
    EXPECT_EQ(type->file()->name(), c.file);
    // The same query that was false a few lines earlier must now be true, so the change can be put
    // down to the lookup by name.
    EXPECT_TRUE(pool->InternalIsFileLoaded(c.file)) << c.file;
  }
}

// The command is the envelope's one required field, so an envelope without a payload is complete.
// Readers therefore cannot take a payload for granted just because the command has one.
TEST(VelkCrossMessageWire, EnvelopeWithOnlyACommandIsThreeBytes) {
  VelkCrossMessage message;
  message.set_cmd(VELK_XC_KEY_VALUE_RESPONSE);
  EXPECT_TRUE(message.IsInitialized());
  const std::string bytes = message.SerializeAsString();
  // 08 is the tag of field 1 as a varint. 2007 is 15 * 128 + 87, so the low seven bits 0x57 go
  // first with the continuation bit set, giving D7, and 15 follows as 0F.
  EXPECT_EQ(schema_test::Hex(bytes), "08 D7 0F");
  // The decoder prints the enumerator's name only if it knows the number, so this checks the
  // command table from the .proto side as well. The text format ends each field with a newline,
  // which belongs to the expected string.
  EXPECT_EQ(ipc_test::ProtocDecode("velk_cross_message.proto",
                                   "velk.velk_cross_protocol.VelkCrossMessage",
                                   bytes),
            "cmd: VELK_XC_KEY_VALUE_RESPONSE\n");
  VelkCrossMessage back;
  // Fatal, because after a failed parse the command read on the next line would say nothing about
  // the round trip.
  ASSERT_TRUE(back.ParseFromString(bytes));
  EXPECT_EQ(back.cmd(), VELK_XC_KEY_VALUE_RESPONSE);
}

}  // namespace
}  // namespace velk::velk_cross_protocol
