// The game-streaming schema against its tables: every field and enum value,
// the file as registered, and its bytes as protoc reads them.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sdk/modules/velk_protocol/ipc/schema_registration.h"
#include "sdk/modules/velk_protocol/ipc/schema_test_util.h"
#include "sdk/modules/velk_protocol/velk_game_streaming_message.pb.h"
#include "sdk/modules/velk_share/proto/schema_test_util.h"

namespace velk::velk_game_streaming_protocol {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;
using ::velk::ipc_test::EnumRow;
using ::velk::ipc_test::FieldRow;
using ::velk::ipc_test::kOptional;
using ::velk::ipc_test::kRepeated;
using ::velk::ipc_test::kRequired;

// Has no trailing dot, so code that needs a full type name adds "." itself, as in
// velk.velk_game_streaming_protocol.VelkHelloRequest.
constexpr char kPackage[] = "velk.velk_game_streaming_protocol";
// The generated pool finds a file by the exact path string it was registered under, so this has to
// match that string in full. The protoc check further down uses the bare file name instead.
constexpr char kFileName[] =
    "sdk/modules/velk_protocol/velk_game_streaming_message.proto";

// Has to be a literal, because adjacent string literals join at compile time and the kPackage
// array can't take part in that: GS "VelkGameState" becomes
// velk.velk_game_streaming_protocol.VelkGameState. It repeats the package with a trailing dot, so
// the two must change together. In the rows below, "-" stands in the default column for repeated
// and message fields, which have no scalar default. An enum field's default is the first value its
// enum declares, not the value numbered 0: state falls back to GameStateNotInstall (101) although
// GameStateIdle is 0.
#define GS "velk.velk_game_streaming_protocol."
// clang-format off
constexpr FieldRow kFields[] = {
    {"VelkConnectRequest", 1, "device_name", kRequired, "string", "empty", false},
    {"VelkConnectRequest", 2, "device_id", kRequired, "string", "empty", false},
    {"VelkConnectRequest", 3, "device_type", kRequired, "uint32", "0", false},
    {"VelkConnectRequest", 4, "password", kOptional, "string", "empty", false},
    {"VelkConnectResponse", 1, "result", kRequired, "int32", "0", false},
    {"VelkConnectResponse", 2, "error_code", kRequired, "int32", "0", false},
    {"VelkConnectResponse", 3, "video_card_info", kOptional, "string", "empty", false},
    {"VelkGameEntry", 1, "game_id", kRequired, "uint32", "0", false},
    {"VelkGameEntry", 2, "game_name", kRequired, "string", "empty", false},
    {"VelkGameEntry", 3, "game_image_url", kOptional, "string", "empty", false},
    {"VelkGameEntry", 4, "state", kOptional, GS "VelkGameState", "GameStateNotInstall", false},
    {"VelkGameEntry", 5, "control_type", kOptional, "uint32", "0", false},
    {"VelkGameListResponse", 1, "result", kRequired, "int32", "0", false},
    {"VelkGameListResponse", 2, "entrys", kRepeated, GS "VelkGameEntry", "-", false},
    {"VelkLaunchGameRequest", 1, "game_id", kRequired, "uint32", "0", false},
    {"VelkLaunchGameRequest", 2, "flags", kOptional, "uint32", "0", false},
    {"VelkLaunchGameResponse", 1, "result", kRequired, "int32", "0", false},
    {"VelkLaunchGameResponse", 2, "error_code", kRequired, "int32", "0", false},
    {"VelkLaunchGameResponse", 3, "entry", kRequired, "string", "empty", false},
    {"VelkLaunchGameResponse", 4, "rtsp_port", kOptional, "uint32", "0", false},
    {"VelkGameExitNotification", 1, "gameId", kRequired, "uint32", "0", false},
    {"VelkGameExitNotification", 2, "reason", kOptional, "int32", "0", false},
    {"VelkExitGameRequest", 1, "game_id", kRequired, "uint32", "0", false},
    {"VelkGameStatusInfo", 1, "game_id", kRequired, "uint32", "0", false},
    {"VelkGameStatusInfo", 2, "state", kRequired, GS "VelkGameState", "GameStateNotInstall", false},
    {"VelkGameStatusInfo", 3, "progress", kOptional, "uint32", "0", false},
    {"VelkGameStatusNotification", 1, "game_status", kRepeated, GS "VelkGameStatusInfo", "-", false},
    {"VelkVideoStreamSDKInitStateNotification", 1, "state", kRequired, "uint32", "0", false},
    {"VelkStreamingBase", 1, "message_type", kRequired, GS "VelkMessageType", "MessageTypeNormal", false},
    {"VelkStreamingBase", 2, "seq", kRequired, "uint64", "0", false},
    {"VelkHandShakeRequest", 1, "hand_shake_request", kRequired, "string", "empty", false},
    {"VelkHandShakeResponse", 1, "hand_shake_response", kRequired, "string", "empty", false},
    {"VelkVideoInfo", 1, "video_length", kRequired, "uint32", "0", false},
    {"VelkVideoInfo", 2, "video_width", kRequired, "uint32", "0", false},
    {"VelkVideoInfos", 1, "video_info_list", kRepeated, GS "VelkVideoInfo", "-", false},
    {"VelkVideoInfos", 2, "best_video_index", kOptional, "uint32", "0", false},
    {"VelkAudioInfo", 1, "audio_type", kRequired, "uint32", "0", false},
    {"VelkAudioInfos", 1, "best_aduio_index", kOptional, "uint32", "0", false},
    {"VelkAudioInfos", 2, "audio_info_list", kRepeated, GS "VelkAudioInfo", "-", false},
    {"VelkDeviceRegisterInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkDeviceRegisterInfo", 2, "device_name", kRequired, "string", "empty", false},
    {"VelkDeviceRegisterInfo", 3, "device_type", kRequired, "uint32", "0", false},
    {"VelkDeviceRegisterInfo", 4, "video_infos", kOptional, GS "VelkVideoInfos", "-", false},
    {"VelkDeviceRegisterInfo", 5, "audio_infos", kOptional, GS "VelkAudioInfos", "-", false},
    {"VelkDeviceUnRegisterInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkBeatHeartInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkGameIcon", 1, "size_x", kRequired, "uint32", "0", false},
    {"VelkGameIcon", 2, "size_y", kRequired, "uint32", "0", false},
    {"VelkGameIcon", 3, "icon_data", kRequired, "string", "empty", false},
    {"VelkGameInfo", 1, "game_id", kRequired, "uint64", "0", false},
    {"VelkGameInfo", 2, "game_name", kRequired, "string", "empty", false},
    {"VelkGameInfo", 3, "branch_name", kRequired, "string", "empty", false},
    {"VelkGameInfo", 4, "branch_type", kOptional, "uint32", "0", false},
    {"VelkGameInfo", 5, "description", kOptional, "string", "empty", false},
    {"VelkGameInfo", 6, "state", kOptional, GS "VelkGameState", "GameStateNotInstall", false},
    {"VelkGameInfo", 7, "game_icons", kRepeated, GS "VelkGameIcon", "-", false},
    {"VelkDeviceRegisterResponseInfo", 1, "result", kRequired, "uint32", "0", false},
    {"VelkDeviceRegisterResponseInfo", 2, "device_id", kRequired, "string", "empty", false},
    {"VelkDeviceRegisterResponseInfo", 3, "game_infos", kRepeated, GS "VelkGameInfo", "-", false},
    {"VelkDeviceRegisterResponseInfo", 4, "entry_info", kOptional, "string", "empty", false},
    {"VelkBeatHeartResponseInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkBeatHeartResponseInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkStartGameInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkStartGameInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkStartGameResponseInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkStartGameResponseInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkStartGameResponseInfo", 3, "result", kRequired, "uint32", "0", false},
    {"VelkStartGameResponseInfo", 4, "entry", kRequired, "string", "empty", false},
    {"VelkVirtualKeyValue", 1, "key_id", kOptional, "uint32", "0", false},
    {"VelkVirtualKeyValue", 2, "int_val", kOptional, "uint32", "0", false},
    {"VelkVirtualKeyValue", 3, "key_x_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 4, "key_y_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 5, "key_z_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 6, "key_rx_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 7, "key_ry_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 8, "key_rz_val", kOptional, "float", "0", false},
    {"VelkVirtualKeyValue", 9, "time_stamp", kOptional, "uint32", "0", false},
    {"VelkVirtualControllerMessageInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkVirtualControllerMessageInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkVirtualControllerMessageInfo", 3, "joystick_id", kRequired, "uint32", "0", false},
    {"VelkVirtualControllerMessageInfo", 4, "virtual_keys", kRepeated, GS "VelkVirtualKeyValue", "-", false},
    {"VelkForceFeedback", 1, "force_feedback_id", kRequired, "uint32", "0", false},
    {"VelkForceFeedback", 2, "force_feedback_value", kOptional, "float", "0", false},
    {"VelkForceFeedbackMessage", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkForceFeedbackMessage", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkForceFeedbackMessage", 3, "force_feedbacks", kRepeated, GS "VelkForceFeedback", "-", false},
    {"VelkStartSimulateTextInputInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkStartSimulateTextInputInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkStartSimulateTextInputInfo", 3, "textpad_type", kRequired, "uint32", "0", false},
    {"VelkStartSimulateTextInputInfo", 4, "text_name", kOptional, "string", "empty", false},
    {"VelkStartSimulateTextInputInfo", 5, "text_description", kOptional, "string", "empty", false},
    {"VelkStartSimulateTextInputInfo", 6, "original_content", kOptional, "string", "empty", false},
    {"VelkEndSimulateTextInputInfo", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkEndSimulateTextInputInfo", 2, "game_id", kRequired, "uint64", "0", false},
    {"VelkEndSimulateTextInputInfo", 3, "content", kOptional, "string", "empty", false},
    {"VelkNotifyMessage", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkNotifyMessage", 2, "notify_data", kOptional, "string", "empty", false},
    {"VelkVirtualControllerEntry", 1, "joystick_id", kRequired, "uint32", "0", false},
    {"VelkVirtualControllerEntry", 2, "virtual_controller_type", kRequired, GS "VelkEnumVirtualControllerType", "kEnumVirtualPS4Controller", false},
    {"VelkVirtualControllerResponseEntry", 1, "result", kRequired, "uint32", "0", false},
    {"VelkVirtualControllerResponseEntry", 2, "joystick_id", kRequired, "uint32", "0", false},
    {"VelkVirtualControllerTypeRequest", 1, "device_id", kRequired, "string", "empty", false},
    {"VelkVirtualControllerTypeRequest", 2, "controllers", kRepeated, GS "VelkVirtualControllerEntry", "-", false},
    {"VelkVirtualControllerTypeRequest", 3, "action", kRequired, "uint32", "0", false},
    {"VelkVirtualControllerTypeResponse", 2, "results", kRepeated, GS "VelkVirtualControllerResponseEntry", "-", false},
    {"VelkGameStreamingMessage", 1, "sequence", kRequired, "uint32", "0", false},
    {"VelkGameStreamingMessage", 2, "message_type", kRequired, GS "VelkMessageType", "MessageTypeNormal", false},
    {"VelkGameStreamingMessage", 3, "business_id", kRequired, GS "VelkBusinessId", "BusinessIdConnect", false},
    {"VelkGameStreamingMessage", 4, "payload", kOptional, "bytes", "empty", false},
};

// Each row gives the enum, the value's name and its number. Numbers are what travel on the wire,
// so renumbering a value breaks peers while renaming it does not. Only VelkMessageType starts at
// 0, which proto2 allows. No field in the table above has the type VelkAudioType, since audio_type
// is a plain uint32, so that enum is covered by the enum checks alone.
constexpr EnumRow kEnums[] = {
    {"VelkMessageType", "MessageTypeNormal", 0},
    {"VelkMessageType", "MessageTypePush", 1},
    {"VelkMessageType", "MessageTypeSystem", 2},
    {"VelkBusinessId", "BusinessIdConnect", 101},
    {"VelkBusinessId", "BusinessIdHello", 102},
    {"VelkBusinessId", "BusinessIdGameList", 10001},
    {"VelkBusinessId", "BusinessIdLaunchGame", 10002},
    {"VelkBusinessId", "BusinessIdVirtualController", 10003},
    {"VelkBusinessId", "BusinessIdVirtualControllerCmd", 10004},
    {"VelkBusinessId", "BusinessIdExitGame", 10005},
    {"VelkBusinessId", "BusinessIdGameExit", 20001},
    {"VelkBusinessId", "BusinessIdGameState", 20002},
    {"VelkBusinessId", "BusinessIdLumoraExit", 20003},
    {"VelkBusinessId", "BusinessIdVideoStreamSDKInitState", 20004},
    {"VelkGameState", "GameStateNotInstall", 101},
    {"VelkGameState", "GameStateInstalling", 102},
    {"VelkGameState", "GameStatePauseInstall", 103},
    {"VelkGameState", "GameStateDownloading", 104},
    {"VelkGameState", "GameStateNeedUpdate", 201},
    {"VelkGameState", "GameStateUpdating", 202},
    {"VelkGameState", "GameStatePauseUpdate", 203},
    {"VelkGameState", "GameStateIdle", 0},
    {"VelkGameState", "GameStateLaunching", 301},
    {"VelkGameState", "GameStateLaunched", 302},
    {"VelkGameState", "GameStateRemove", 401},
    {"VelkAudioType", "kEnumAudioMono", 1},
    {"VelkAudioType", "kEnumAudiotereo", 2},
    {"VelkAudioType", "kEnumAudio51", 3},
    {"VelkAudioType", "kEnumAudio71", 4},
    {"VelkEnumVirtualControllerType", "kEnumVirtualPS4Controller", 1},
    {"VelkEnumVirtualControllerType", "kEnumVirtualXboxController", 2},
    {"VelkEnumVirtualControllerType", "kEnumVirtualSteamController", 3},
    {"VelkEnumVirtualControllerType", "kEnumVirtualBTP2585Controller", 4},
};
// clang-format on
#undef GS

// The four messages without fields have no row above.
const std::set<std::string> kFieldless = {
    "VelkHelloRequest", "VelkHelloResponse", "VelkGameListRequest",
    "VelkLumoraExitNotification"};

// Returns null when nothing is registered under kFileName. The pool owns the descriptor, so
// callers must not delete it, and it hands back the same pointer on each lookup, which the
// registration test relies on.
const FileDescriptor* File() {
  return DescriptorPool::generated_pool()->FindFileByName(kFileName);
}

// Pins the file's identity and layout. Moving a message or enum within the .proto leaves its wire
// format alone but shifts descriptor indexes, so it fails here and the expected lists have to move
// with it.
TEST(VelkGameStreamingMessageSchema, FileIsRegisteredUnderItsName) {
  const FileDescriptor* file = File();
  ipc_test::ExpectPlainFile(file, kPackage);
  schema_test::ExpectPublishedFile(file, kFileName, {}, 5328);
  // Declaration order is the order of the descriptor's types.
  const std::vector<std::string> kOrder = {
      "VelkConnectRequest",
      "VelkConnectResponse",
      "VelkHelloRequest",
      "VelkHelloResponse",
      "VelkGameEntry",
      "VelkGameListRequest",
      "VelkGameListResponse",
      "VelkLaunchGameRequest",
      "VelkLaunchGameResponse",
      "VelkGameExitNotification",
      "VelkExitGameRequest",
      "VelkGameStatusInfo",
      "VelkGameStatusNotification",
      "VelkLumoraExitNotification",
      "VelkVideoStreamSDKInitStateNotification",
      "VelkStreamingBase",
      "VelkHandShakeRequest",
      "VelkHandShakeResponse",
      "VelkVideoInfo",
      "VelkVideoInfos",
      "VelkAudioInfo",
      "VelkAudioInfos",
      "VelkDeviceRegisterInfo",
      "VelkDeviceUnRegisterInfo",
      "VelkBeatHeartInfo",
      "VelkGameIcon",
      "VelkGameInfo",
      "VelkDeviceRegisterResponseInfo",
      "VelkBeatHeartResponseInfo",
      "VelkStartGameInfo",
      "VelkStartGameResponseInfo",
      "VelkVirtualKeyValue",
      "VelkVirtualControllerMessageInfo",
      "VelkForceFeedback",
      "VelkForceFeedbackMessage",
      "VelkStartSimulateTextInputInfo",
      "VelkEndSimulateTextInputInfo",
      "VelkNotifyMessage",
      "VelkVirtualControllerEntry",
      "VelkVirtualControllerResponseEntry",
      "VelkVirtualControllerTypeRequest",
      "VelkVirtualControllerTypeResponse",
      "VelkGameStreamingMessage"};
  // Compares vectors, so position counts, unlike the set comparisons in the table tests. The list
  // holds 43 names: the 39 messages with rows in kFields and the four in kFieldless.
  EXPECT_EQ(ipc_test::MessageOrder(file), kOrder);
  // The parentheses around the vector are needed because braces don't shield commas from the
  // preprocessor, which would otherwise split the initializer into extra macro arguments.
  EXPECT_EQ(ipc_test::EnumOrder(file),
            (std::vector<std::string>{"VelkMessageType", "VelkBusinessId",
                                      "VelkGameState", "VelkAudioType",
                                      "VelkEnumVirtualControllerType"}));
}

// Works in both directions: the rows are checked against the schema, then the set of message names
// in the file is checked against the names the tables know. A message added to the .proto without
// a row or a kFieldless entry fails the second part.
TEST(VelkGameStreamingMessageSchema, FieldsMatchTheTable) {
  ipc_test::ExpectFieldsMatch(kPackage, kFields);
  // Starts from a copy of the fieldless names, since the rows alone could never supply them and
  // the comparison below would come up four short.
  std::set<std::string> listed = kFieldless;
  // The set folds repeated names together: the four VelkConnectRequest rows add one entry.
  for (const FieldRow& row : kFields) listed.insert(row.message);
  EXPECT_EQ(ipc_test::AllMessageNames(File()), listed);
  // Being listed in kFieldless satisfies the name comparison above whatever the message contains,
  // so this loop confirms that each listed message really has no fields. One that gains a field
  // has to move to kFields.
  for (const std::string& name : kFieldless) {
    // The pool expects the fully qualified name without a leading dot.
    const auto* type = DescriptorPool::generated_pool()->FindMessageTypeByName(
        std::string(kPackage) + "." + name);
    // ASSERT rather than EXPECT, because the next line dereferences type. A failure leaves the
    // whole test, so later names go unchecked in that run.
    ASSERT_NE(type, nullptr) << name;
    EXPECT_EQ(type->field_count(), 0) << name;
  }
}

// Follows the same two-way pattern as the field test: rows against the schema, then the enum names
// in the file against those in the rows. There is no exemption list, as proto2 enums need at least
// one value and so have at least one row.
TEST(VelkGameStreamingMessageSchema, EnumsMatchTheTable) {
  ipc_test::ExpectEnumsMatch(kPackage, kEnums);
  std::set<std::string> listed;
  for (const EnumRow& row : kEnums) listed.insert(row.enum_name);
  // The 33 rows reduce to five names, and an enum declared without rows shows up here as a
  // difference between the sets.
  EXPECT_EQ(ipc_test::AllEnumNames(File()), listed);
}

TEST(VelkGameStreamingMessageSchema,
     RegistrationRunsOnceAndChangesNothingAfter) {
  // Taken before the explicit calls so there is a pointer to compare against afterwards.
  const FileDescriptor* before = File();
  // Called twice so that a repeat is exercised within the test itself, whatever ran at startup.
  protobuf_AddDesc_velk_game_streaming_message();
  protobuf_AddDesc_velk_game_streaming_message();
  // Compares addresses, not contents: a rebuilt but identical descriptor would still fail, and
  // pointers already held elsewhere depend on it staying put.
  EXPECT_EQ(File(), before);
  // Reaches the file from the generated class instead of by name, which shows that both routes
  // lead to the same descriptor object.
  EXPECT_EQ(VelkGameStreamingMessage::descriptor()->file(), before);
  // Every message's prototype is its default instance.
  auto* factory = google::protobuf::MessageFactory::generated_factory();
  // message_type_count() covers top-level messages only; nested types would need a walk of their
  // own.
  for (int i = 0; i < before->message_type_count(); ++i) {
    const auto* type = before->message_type(i);
    // The factory keeps ownership of the prototype, and returns null for a type it has no
    // generated class for.
    const google::protobuf::Message* prototype = factory->GetPrototype(type);
    ASSERT_NE(prototype, nullptr) << type->name();
    // Pointer equality shows that the prototype belongs to this very type and not to another class
    // registered in its place.
    EXPECT_EQ(prototype->GetDescriptor(), type);
  }
  // The address comparison needs a concrete class to name, so it is made for VelkGameInfo alone;
  // the loop above can only go through descriptors.
  EXPECT_EQ(factory->GetPrototype(VelkGameInfo::descriptor()),
            &VelkGameInfo::default_instance());
}

// Each built message has its bytes, and protoc, reading the checked-in file,
// sees the same fields in them.
TEST(VelkGameStreamingMessageWire, MessagesHaveTheirBytesAsProtocReadsThem) {
  // One sample message. type is the short name, to which the loop adds the package; hex is the
  // exact encoding in upper case with single spaces; protoc_text is the whole decoded text,
  // including the newline after each field.
  struct Case {
    const char* type;
    // Built lazily, so the message is made inside the loop, under the trace that names its case.
    std::function<std::string()> build;
    const char* hex;
    const char* protoc_text;
  } const kCases[] = {
      {"VelkGameStreamingMessage",
       [] {
         // All three required fields are set, as serialization expects. payload stays unset and
         // therefore contributes no bytes and no line of text.
         VelkGameStreamingMessage message;
         // A tag byte is the field number shifted left by three, plus the wire type. Field 1 as a
         // varint gives 08, followed by the value 01.
         message.set_sequence(1);
         // Set to its default, still written.
         message.set_message_type(MessageTypeNormal);
         // 10001 does not fit in seven bits, so its varint takes two bytes, low group first: 10001
         // is 78 * 128 + 17, giving 17 with the continuation bit (91) and then 78 (4E). The tag 18
         // is field 3 as a varint.
         message.set_business_id(BusinessIdGameList);
         return message.SerializeAsString();
       },
       "08 01 10 00 18 91 4E",
       "sequence: 1\nmessage_type: MessageTypeNormal\n"
       "business_id: BusinessIdGameList\n"},
      {"VelkVirtualKeyValue",
       [] {
         VelkVirtualKeyValue value;
         // Field 3 with the 32-bit wire type 5 gives the tag 3 * 8 + 5 = 29, or 1D. The float
         // follows in little-endian order: 1.0f is 3F800000, written 00 00 80 3F. The other eight
         // fields are optional and unset, so they add nothing.
         value.set_key_x_val(1.0f);
         return value.SerializeAsString();
       },
       "1D 00 00 80 3F", "key_x_val: 1\n"},
      {"VelkVirtualControllerEntry",
       [] {
         VelkVirtualControllerEntry entry;
         entry.set_joystick_id(7);
         // Goes out as its number, 3, after the tag 10; only the decoded text shows the name,
         // which protoc looks up in the schema.
         entry.set_virtual_controller_type(kEnumVirtualSteamController);
         return entry.SerializeAsString();
       },
       "08 07 10 03",
       "joystick_id: 7\nvirtual_controller_type: "
       "kEnumVirtualSteamController\n"},
  };
  for (const Case& c : kCases) {
    // Adds the message type to any failure below, since the cases share the same two checks.
    SCOPED_TRACE(c.type);
    const std::string bytes = c.build();
    // Pins the encoding itself. A parse of the same bytes by the same generated code would not
    // notice a field number changed on both sides.
    EXPECT_EQ(schema_test::Hex(bytes), c.hex);
    // Compares the complete text, so a field that protoc does not know, or knows by another name
    // or type, changes the output and fails.
    EXPECT_EQ(
        ipc_test::ProtocDecode("velk_game_streaming_message.proto",
                               std::string(kPackage) + "." + c.type, bytes),
        c.protoc_text);
  }
}

// Covers messages that are valid with nothing set, and then data whose field numbers the schema
// does not declare.
TEST(VelkGameStreamingMessageWire,
     EmptyMessagesWriteNothingAndKeepWhatArrives) {
  VelkVirtualKeyValue value;
  // All nine fields are optional, so there is no required field to hold initialization back.
  EXPECT_TRUE(value.IsInitialized());
  EXPECT_EQ(value.SerializeAsString(), "");
  // Its only field is the repeated results, number 2. A repeated field may be empty, so the
  // message is complete as constructed and serializes to nothing.
  VelkVirtualControllerTypeResponse response;
  EXPECT_TRUE(response.IsInitialized());
  EXPECT_EQ(response.SerializeAsString(), "");
  // Field 1 was never declared: it arrives as an unknown field and goes out
  // again unchanged.
  const std::string with_field_one = schema_test::Unhex("08 05");
  // 08 05 is field 1 as a varint with the value 5. An undeclared number is not a parse error: the
  // field is set aside with the message's unknown fields.
  ASSERT_TRUE(response.ParseFromString(with_field_one));
  // Shows that the stray field was not taken for an element of results.
  EXPECT_EQ(response.results_size(), 0);
  // With no known fields set, the preserved unknown field is the entire output, so the bytes can
  // be compared directly.
  EXPECT_EQ(response.SerializeAsString(), with_field_one);
  VelkHelloRequest hello;
  // 0A is field 1 as length-delimited data, 02 its length, and 68 69 the two bytes "hi". This
  // repeats the check for another wire type and for a message that declares no fields at all.
  ASSERT_TRUE(hello.ParseFromString(schema_test::Unhex("0A 02 68 69")));
  EXPECT_EQ(schema_test::Hex(hello.SerializeAsString()), "0A 02 68 69");
}

// payload is declared as bytes, so it carries no text encoding rule. The sample mixes a zero byte,
// values that are not valid UTF-8 and a plain letter.
TEST(VelkGameStreamingMessageWire, PayloadPassesAnyBytesUnchanged) {
  // The explicit length is needed because the data begins with a zero byte; without it the string
  // would be built as empty. The z ends the \x80 escape, as it is not a hex digit, which makes
  // five bytes in all.
  const std::string payload("\x00\xff\xfe\x80z", 5);
  VelkGameStreamingMessage message;
  // The three required fields must be set even though only payload is of interest, because parsing
  // returns false when a required field is missing.
  message.set_sequence(2);
  message.set_message_type(MessageTypePush);
  message.set_business_id(BusinessIdHello);
  message.set_payload(payload);
  VelkGameStreamingMessage back;
  // The bytes in between are 08 02, 10 01, 18 66, then 22 05 and the five payload bytes. The
  // length prefix is what lets the zero byte pass without ending the field.
  ASSERT_TRUE(back.ParseFromString(message.SerializeAsString()));
  // Comparing std::string objects takes in length and every byte, so nothing after the leading
  // zero is overlooked.
  EXPECT_EQ(back.payload(), payload);
}

}  // namespace
}  // namespace velk::velk_game_streaming_protocol
