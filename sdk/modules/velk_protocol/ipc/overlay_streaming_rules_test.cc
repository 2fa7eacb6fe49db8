// The message rules both carried schemas (overlay and game streaming) follow:
// closed enumerations, completeness, output order, defaults, merge.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/modules/velk_protocol/velk_cross_message.pb.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
namespace cross = velk_cross_protocol;
namespace gs = velk_game_streaming_protocol;
using schema_test::Hex;
using schema_test::Unhex;

// A value outside a field's enumeration leaves the field unset (reading its
// first declared value) and is kept as an unknown varint, written back after
// the known fields. Where the field is required only the partial parse
// accepts the bytes. Writing never tests completeness: a relay passes on
// what it was given.
TEST(OverlayStreamingRules, UndeclaredEnumValueStaysAnUnknownField) {
  // Each input puts the undeclared value first, so the expected bytes show it moving behind the
  // known fields. In the first row 08 C4 13 is field 1 with 68 + 19 * 128 = 2500, and 9A 01 02 08
  // 01 is field 19 with a two-byte message.
  struct Case {
    const pb::Message* prototype;
    const char* field;
    const char* input;
    // Signed, so that the row for -1 can state its value directly.
    int64_t value;
    const char* written;
  } const kCases[] = {
      // cmd 2500, then show_popup_window {game_id 1}
      {&cross::VelkCrossMessage::default_instance(), "cmd",
       "08 C4 13 9A 01 02 08 01", 2500, "9A 01 02 08 01 08 C4 13"},
      // position 7, then game_id 1
      {&cross::VelkShowPopupWindow::default_instance(), "position",
       "20 07 08 01", 7, "08 01 20 07"},
      // business_id 10006, then sequence 1 and message_type 0
      {&gs::VelkGameStreamingMessage::default_instance(), "business_id",
       "18 96 4E 08 01 10 00", 10006, "08 01 10 00 18 96 4E"},
      // state 5, then game_id 7
      {&gs::VelkGameStatusInfo::default_instance(), "state", "10 05 08 07", 5,
       "08 07 10 05"},
      // virtual_controller_type 5, then joystick_id 7
      {&gs::VelkVirtualControllerEntry::default_instance(),
       "virtual_controller_type", "10 05 08 07", 5, "08 07 10 05"},
      // message_type 3, then seq 9
      {&gs::VelkStreamingBase::default_instance(), "message_type",
       "08 03 10 09", 3, "10 09 08 03"},
      // state -1 (sign-extended), then game_id 1 and game_name ""
      {&gs::VelkGameEntry::default_instance(), "state",
       "20 FF FF FF FF FF FF FF FF FF 01 08 01 12 00", -1,
       "08 01 12 00 20 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.prototype->GetTypeName()) + "." + c.field);
    const pb::FieldDescriptor* field =
        c.prototype->GetDescriptor()->FindFieldByName(c.field);
    ASSERT_NE(field, nullptr);
    std::unique_ptr<pb::Message> message(c.prototype->New());
    // The partial parse is needed because the rejected value can leave a required field unset,
    // which the full parse would report as failure.
    ASSERT_TRUE(message->ParsePartialFromString(Unhex(c.input)));
    const pb::Reflection* reflection = message->GetReflection();
    EXPECT_FALSE(reflection->HasField(*message, field));
    // The getter falls back to the default of an unset field, which in proto2 is the first enum
    // value in declaration order, whatever its number.
    EXPECT_EQ(reflection->GetEnumValue(*message, field),
              field->enum_type()->value(0)->number());
    const pb::UnknownFieldSet& unknown = reflection->GetUnknownFields(*message);
    // Asserted rather than expected, because the checks below read entry 0.
    ASSERT_EQ(unknown.field_count(), 1);
    EXPECT_EQ(unknown.field(0).number(), field->number());
    ASSERT_EQ(unknown.field(0).type(), pb::UnknownField::TYPE_VARINT);
    // Unknown varints are held unsigned: -1 becomes 2^64 - 1, which takes ten bytes on the wire,
    // nine FF and a final 01.
    EXPECT_EQ(unknown.field(0).varint(), static_cast<uint64_t>(c.value));
    EXPECT_EQ(Hex(message->SerializePartialAsString()), c.written);
    std::unique_ptr<pb::Message> full(c.prototype->New());
    // The same bytes go through the full parse into a fresh message. The inputs carry whatever
    // else is required, so the result turns only on whether the field under test is required.
    EXPECT_EQ(full->ParseFromString(Unhex(c.input)), !field->is_required());
  }
}

// Complete messages with one part that decides: present and complete,
// present and incomplete, or absent.
cross::VelkCrossMessage KeyValueEnvelope(bool with_key) {
  cross::VelkCrossMessage m;
  m.set_cmd(cross::VELK_XC_KEY_VALUE_RESPONSE);
  m.mutable_key_value_response()->set_game_id(1);
  m.mutable_key_value_response()->set_xkq_id(2);
  // Without the key the envelope's own field is still set, so only a check that enters the
  // sub-message can find the gap.
  if (with_key) m.mutable_key_value_response()->set_key("k");
  return m;
}

// Fills every field of the list message itself, so that completeness rests on the single repeated
// element.
cross::VelkCrossMessage CoplayerEnvelope(bool with_xkq_id) {
  cross::VelkCrossMessage m;
  m.set_cmd(cross::VELK_XC_COPLAYER_LIST);
  cross::VelkUpdateCoPlayerInfoMsg* list = m.mutable_update_coplayer_info_msg();
  list->set_result(0);
  list->set_game_id(1);
  list->set_xkq_id(2);
  list->set_curr_time(3);
  cross::CoplayerInfo* coplayer = list->add_coplayer_info();
  coplayer->set_play_time(4);
  if (with_xkq_id) coplayer->set_xkq_id(5);
  return m;
}

// The three states of the deciding part; the builders below add nothing for kAbsent and leave out
// one required field for kIncomplete.
enum Part { kAbsent, kIncomplete, kComplete };

// Builds a registration whose own fields are set in each case, leaving the optional video_infos to
// decide. The gap in the incomplete case lies two levels down, in an entry of the list inside
// video_infos.
gs::VelkDeviceRegisterInfo Device(Part video_infos) {
  gs::VelkDeviceRegisterInfo m;
  m.set_device_id("d");
  m.set_device_name("n");
  m.set_device_type(1);
  if (video_infos != kAbsent) {
    // Calling the mutable accessor is enough to make video_infos present, so the absent case must
    // not reach this line.
    gs::VelkVideoInfo* mode = m.mutable_video_infos()->add_video_info_list();
    mode->set_video_length(720);
    if (video_infos == kComplete) mode->set_video_width(1280);
  }
  return m;
}

// The counterpart of Device for a repeated field: kAbsent means an empty list, which cannot make
// the message incomplete.
gs::VelkForceFeedbackMessage Feedback(Part element) {
  gs::VelkForceFeedbackMessage m;
  m.set_device_id("d");
  m.set_game_id(1);
  if (element != kAbsent) {
    gs::VelkForceFeedback* feedback = m.add_force_feedbacks();
    // The value alone does not complete the element; its id is required too.
    feedback->set_force_feedback_value(0.5f);
    if (element == kComplete) feedback->set_force_feedback_id(3);
  }
  return m;
}

TEST(OverlayStreamingRules, CompletenessDescendsIntoPresentParts) {
  gs::VelkVirtualControllerTypeResponse no_results;
  gs::VelkVirtualControllerTypeResponse half_result;
  // Adding the element makes it count: the response without results is complete, while this one
  // fails for the missing joystick_id.
  half_result.add_results()->set_result(0);
  cross::VelkCrossMessage only_cmd;
  // The envelope does not require the sub-message that its cmd refers to, so cmd alone completes
  // it.
  only_cmd.set_cmd(cross::VELK_XC_KEY_VALUE_RESPONSE);
  // The column "initialized" holds what IsInitialized() returned while the table was being built,
  // and "complete" holds the expected answer. Temporaries can be used in the rows because only the
  // resulting bool is kept.
  struct Case {
    const char* what;
    bool initialized;
    bool complete;
  } const kCases[] = {
      {"envelope with only cmd", only_cmd.IsInitialized(), true},
      {"new envelope", cross::VelkCrossMessage().IsInitialized(), false},
      {"key_value_response without key",
       KeyValueEnvelope(false).IsInitialized(), false},
      {"key_value_response with key", KeyValueEnvelope(true).IsInitialized(),
       true},
      {"co-player without xkq_id", CoplayerEnvelope(false).IsInitialized(),
       false},
      {"co-player with xkq_id", CoplayerEnvelope(true).IsInitialized(), true},
      {"video_infos absent", Device(kAbsent).IsInitialized(), true},
      {"video_infos with an entry without video_width",
       Device(kIncomplete).IsInitialized(), false},
      {"video_infos complete", Device(kComplete).IsInitialized(), true},
      {"force feedback list empty", Feedback(kAbsent).IsInitialized(), true},
      {"force feedback element without its id",
       Feedback(kIncomplete).IsInitialized(), false},
      {"force feedback element complete", Feedback(kComplete).IsInitialized(),
       true},
      {"controller type response without results", no_results.IsInitialized(),
       true},
      {"controller type result without joystick_id",
       half_result.IsInitialized(), false},
      {"new streaming envelope", gs::VelkGameStreamingMessage().IsInitialized(),
       false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.initialized, c.complete) << c.what;
  }
}

TEST(OverlayStreamingRules, AudioInfosWriteTheIndexBeforeTheList) {
  gs::VelkAudioInfos audio;
  // The list is filled before the index, so the expected bytes prove that field numbers and not
  // the order of calls decide the output.
  audio.add_audio_info_list()->set_audio_type(gs::kEnumAudiotereo);
  audio.set_best_aduio_index(0);
  // 08 00 is field 1, the index; 12 02 08 02 is field 2, one list entry of two bytes with
  // audio_type 2. The index is written although it is 0, since a proto2 field goes out once it has
  // been set.
  EXPECT_EQ(Hex(audio.SerializePartialAsString()), "08 00 12 02 08 02");
  gs::VelkVideoInfos video;
  video.set_best_video_index(0);
  gs::VelkVideoInfo* mode = video.add_video_info_list();
  mode->set_video_length(1);
  mode->set_video_width(2);
  // Here the numbers are the other way round: 0A 04 opens the list entry as field 1 with four
  // bytes, and the index follows as field 2 in 10 00.
  EXPECT_EQ(Hex(video.SerializePartialAsString()), "0A 04 08 01 10 02 10 00");
}

TEST(OverlayStreamingRules, EnumFieldsReadTheirFirstValueAlsoAfterClear) {
  gs::VelkGameEntry entry;
  gs::VelkGameStatusInfo status;
  gs::VelkGameInfo info;
  cross::VelkInviteXKQFriendResponse invite;
  // Captures by reference, so the same checks serve the new messages and, after Clear(), the
  // reused ones.
  auto expect_defaults = [&] {
    EXPECT_EQ(entry.state(), gs::GameStateNotInstall);
    EXPECT_EQ(status.state(), gs::GameStateNotInstall);
    EXPECT_EQ(info.state(), gs::GameStateNotInstall);
    EXPECT_EQ(invite.result(), velk_common_protocol::VELK_INVITE_RESULT_ACCEPT);
    // One check covers the four presence flags: a single set field makes it fail. Reading a
    // default through the getters above must not set anything.
    EXPECT_FALSE(entry.has_state() || status.has_state() || info.has_state() ||
                 invite.has_result());
  };
  expect_defaults();
  // The partial form writes an empty result here, where required fields are still missing.
  EXPECT_EQ(entry.SerializePartialAsString(), "");  // no field 4
  entry.set_state(gs::GameStateIdle);
  status.set_state(gs::GameStateRemove);
  info.set_state(gs::GameStateIdle);
  invite.set_result(velk_common_protocol::VELK_INVITE_RESULT_IGNORE);
  // Idle is number 0 and is still written, because presence and not the value decides.
  EXPECT_EQ(Hex(entry.SerializePartialAsString()), "20 00");
  // Clear() has to restore the declared default as well as drop the presence flag; the calls above
  // gave each message a set value to lose.
  entry.Clear();
  status.Clear();
  info.Clear();
  invite.Clear();
  expect_defaults();
}

TEST(OverlayStreamingRules, MergingAPopupWindowCopiesOnlyItsSetFields) {
  cross::VelkCrossMessage source;
  source.set_cmd(cross::VELK_XC_SHOW_POPUP_WINDOW);
  source.mutable_show_popup_window()->set_game_id(5);
  source.mutable_show_popup_window()->set_title("t");
  cross::VelkCrossMessage target;
  // The target starts without a popup window, so the merge has to create one before it can copy
  // the fields.
  target.MergeFrom(source);
  ASSERT_TRUE(target.has_show_popup_window());
  // The target must own its copy: sharing the source's sub-message would tie the two lifetimes
  // together, and pointing at the default instance would mean that nothing was created.
  EXPECT_NE(&target.show_popup_window(), &source.show_popup_window());
  EXPECT_NE(&target.show_popup_window(),
            &cross::VelkShowPopupWindow::default_instance());
  std::vector<const pb::FieldDescriptor*> set;
  // ListFields reports only fields that are present, sorted by field number, so the fixed
  // positions checked below are dependable.
  target.show_popup_window().GetReflection()->ListFields(
      target.show_popup_window(), &set);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0]->name(), "game_id");
  EXPECT_EQ(set[1]->name(), "title");
  EXPECT_EQ(target.cmd(), cross::VELK_XC_SHOW_POPUP_WINDOW);
  EXPECT_FALSE(target.has_key_value_response());
  // Equal bytes also confirm the copied values, which the checks on names leave open.
  EXPECT_EQ(target.SerializePartialAsString(),
            source.SerializePartialAsString());
}

// The generated tests check membership, not a range: 2011 lies between the valid 2000 and 3009 and
// is still refused. Many rows sit directly beside a declared value, such as 3009 and 3010, where
// an off-by-one mistake in a table would show.
TEST(OverlayStreamingRules, ValidityTestsAcceptOnlyDeclaredValues) {
  struct Case {
    const char* name;
    // A plain function pointer lets a single table cover several enums, as the generated functions
    // share the signature bool(int).
    bool (*is_valid)(int);
    int value;
    bool valid;
  } const kCases[] = {
      {"VelkCommands", cross::VelkCommands_IsValid, 2000, true},
      {"VelkCommands", cross::VelkCommands_IsValid, 2010, true},
      {"VelkCommands", cross::VelkCommands_IsValid, 3009, true},
      {"VelkCommands", cross::VelkCommands_IsValid, 1999, false},
      {"VelkCommands", cross::VelkCommands_IsValid, 2011, false},
      {"VelkCommands", cross::VelkCommands_IsValid, 2999, false},
      {"VelkCommands", cross::VelkCommands_IsValid, 3010, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 0, true},
      {"VelkGameState", gs::VelkGameState_IsValid, 401, true},
      {"VelkGameState", gs::VelkGameState_IsValid, 100, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 105, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 200, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 204, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 300, false},
      {"VelkGameState", gs::VelkGameState_IsValid, 303, false},
      {"VelkGameState", gs::VelkGameState_IsValid, -1, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 101, true},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 20004, true},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 100, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 103, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 10000, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 10006, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 20000, false},
      {"VelkBusinessId", gs::VelkBusinessId_IsValid, 20005, false},
      {"VelkMessageType", gs::VelkMessageType_IsValid, 0, true},
      {"VelkMessageType", gs::VelkMessageType_IsValid, 2, true},
      {"VelkMessageType", gs::VelkMessageType_IsValid, -1, false},
      {"VelkMessageType", gs::VelkMessageType_IsValid, 3, false},
      {"VelkEnumVirtualControllerType",
       gs::VelkEnumVirtualControllerType_IsValid, 4, true},
      {"VelkEnumVirtualControllerType",
       gs::VelkEnumVirtualControllerType_IsValid, 5, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.is_valid(c.value), c.valid) << c.name << " " << c.value;
  }
}

// Each row breaks the wire format in a different way. D7 has its continuation bit set with no byte
// after it. 4A 10 announces 16 bytes where two remain. 1D opens a four-byte float and finds two
// bytes. In the last row 0E is field 1 with wire type 6, placed inside a sub-message whose length
// of 2 is itself correct.
TEST(OverlayStreamingRules, MalformedInputFailsTheParse) {
  struct Case {
    const pb::Message* prototype;
    const char* input;
  } const kCases[] = {
      // a varint cut short
      {&cross::VelkCrossMessage::default_instance(), "08 D7"},
      // a sub-message longer than the buffer
      {&cross::VelkCrossMessage::default_instance(), "08 D7 0F 4A 10 08 01"},
      // a float with two of its four bytes
      {&gs::VelkVirtualKeyValue::default_instance(), "1D 00 00"},
      // wire type 6, which does not exist, inside a sub-message
      {&gs::VelkDeviceRegisterInfo::default_instance(), "22 02 0E 00"},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<pb::Message> message(c.prototype->New());
    // The partial parse ignores missing required fields, so a failure here can only come from the
    // malformed bytes.
    EXPECT_FALSE(message->ParsePartialFromString(Unhex(c.input))) << c.input;
  }
}

}  // namespace
}  // namespace velk
