// The room and NAT schemas on the wire: registration at load, the size of
// their descriptors under their published names, and the wire vectors the
// room service, the NAT channel service and the NAT online server rely on.
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"
#include "velk/share/proto/cs/nat_online_message.pb.h"
#include "velk/share/proto/cs/room_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::Hex;
using schema_test::Unhex;

TEST(RoomNatWireTest, FilesAreRegisteredAtLoad) {
  // Looked up by name only: nothing in this test has touched the classes.
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  // The lookup uses the full import path, so moving a .proto file to another directory breaks it
  // even if its messages stay the same.
  for (const char* name : {"velk/share/proto/cs/room_message.proto",
                           "velk/share/proto/cs/nat_channel_message.proto",
                           "velk/share/proto/cs/nat_online_message.proto"}) {
    EXPECT_NE(pool->FindFileByName(name), nullptr) << name;
  }
  struct Case {
    const char* type;
    // Filling in this table refers to the generated classes, which is why the file lookup above
    // comes first.
    const pb::Message* prototype;
  } const kCases[] = {
      {"velk.RoomKick", &RoomKick::default_instance()},
      {"velk.IncreaseRoomMemberCounterResponse",
       &IncreaseRoomMemberCounterResponse::default_instance()},
      {"velk.ClientConfigResponse.OnlineServerInfo",
       &ClientConfigResponse_OnlineServerInfo::default_instance()},
      {"velk.NatInviteUserNotify", &NatInviteUserNotify::default_instance()},
  };
  for (const Case& c : kCases) {
    const pb::Descriptor* type = pool->FindMessageTypeByName(c.type);
    ASSERT_NE(type, nullptr) << c.type;
    // The factory has to hand out the very same default instance as the class, so addresses are
    // compared and not contents. Nested types differ in spelling: the pool knows
    // "ClientConfigResponse.OnlineServerInfo", while the C++ class joins the two names with an
    // underscore.
    EXPECT_EQ(pb::MessageFactory::generated_factory()->GetPrototype(type),
              c.prototype)
        << c.type;
  }
}

TEST(RoomNatWireTest, DescriptorsUnderThePublishedNamesHaveTheirSizes) {
  struct Case {
    // Any message of the file leads to its file descriptor; MsgBody, ChannelRelayRequest and
    // NatUserKey merely serve as entry points.
    const pb::FileDescriptor* file;
    const char* name;
    std::vector<std::string> imports;
    // Length in bytes of the file's serialized FileDescriptorProto. Adding a field or lengthening
    // a name changes it, so an intended schema change needs a new number here.
    size_t size;
  } const kCases[] = {
      {MsgBody::descriptor()->file(),
       "velk/share/proto/cs/room_message.proto",
       {"velk/share/proto/velk_common_message.proto"},
       15115},
      {ChannelRelayRequest::descriptor()->file(),
       "velk/share/proto/cs/nat_channel_message.proto",
       {"velk/share/proto/velk_common_message.proto",
        "velk/share/proto/velk_server_error_code.proto"},
       1212},
      {NatUserKey::descriptor()->file(),
       "velk/share/proto/cs/nat_online_message.proto",
       {"velk/share/proto/velk_server_error_code.proto"},
       2039},
  };
  for (const Case& c : kCases) {
    schema_test::ExpectPublishedFile(c.file, c.name, c.imports, c.size);
  }
}

TEST(RoomNatWireTest, BuiltMessagesHaveTheirBytes) {
  struct Case {
    const char* name;
    // Each lambda returns a pointer to its concrete message type, which std::function converts to
    // the base pointer, so one loop can handle unrelated types.
    std::function<std::unique_ptr<pb::Message>()> build;
    const char* hex;
  } const kCases[] = {
      {"empty kick request",
       [] { return std::make_unique<KickMemberRequest>(); }, ""},
      {"delete-room answer with result 0",
       [] {
         auto m = std::make_unique<DelRoomResponse>();
         // Setting a field to zero still marks it present, so "08 00" is written. Without this
         // call the field would be left out.
         m->set_result(0);
         return m;
       },
       "08 00"},
      {"room-list filter with its initial numbers",
       [] {
         auto m = std::make_unique<RoomListFilter>();
         m->set_available_slot_count(0);
         m->set_owned_by_friend(2);
         m->set_has_password(2);
         return m;
       },
       "10 00 18 02 28 02"},
      {"room-list item of type 5 (field 16)",
       [] {
         auto m = std::make_unique<RoomListItem>();
         // Field numbers from 16 up need a two-byte tag: 16 << 3 is 128, which as a varint is "80
         // 01".
         m->set_room_type(5);
         return m;
       },
       "80 01 05"},
      {"counter increase by -1 is a ten-byte varint",
       [] {
         auto m = std::make_unique<IncreaseRoomMemberCounterRequest>();
         // A negative number is sign-extended to 64 bits before encoding: nine bytes FF and a
         // final 01, after tag 0x18 for field 3.
         m->set_incl_num(-1);
         return m;
       },
       "18 FF FF FF FF FF FF FF FF FF 01"},
      {"repeated ids are written unpacked",
       [] {
         auto m = std::make_unique<DestroyRoomResponse>();
         m->set_result(0);
         // Each id gets its own tag 0x18, field 3 as a varint; a packed list would use one tag
         // 0x1A with a length.
         m->add_member_velk_id(5);
         m->add_member_velk_id(6);
         return m;
       },
       "08 00 18 05 18 06"},
      {"leave request always carries its reason",
       [] {
         auto m = std::make_unique<LeaveRoomRequest>();
         m->set_room_id(1);
         m->set_src_velk_id(2);
         // Active is also what the getter returns for an unset reason, so the value reaches the
         // wire only if it is set explicitly.
         m->set_reason(LeaveRoomReasonActive);
         return m;
       },
       "20 01 28 02 38 01"},
      {"NAT key of user 5 in game 7 carries inst_id 0",
       [] {
         auto m = std::make_unique<NatUserKey>();
         m->set_velk_id(5);
         m->set_game_id(7);
         // A parse refuses a key without inst_id, as the login answer case in the next test shows,
         // so the zero has to be set.
         m->set_inst_id(0);
         return m;
       },
       "08 05 10 07 18 00"},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<pb::Message> message = c.build();
    // Shows that no required field was forgotten, before the message is serialized.
    EXPECT_TRUE(message->IsInitialized()) << c.name;
    EXPECT_EQ(Hex(message->SerializeAsString()), c.hex) << c.name;
  }
}

// Rows with a missing required part fail as a whole, even when the gap is in a nested message. The
// cut notice body fails for another reason: its second part announces 5 bytes and 3 follow. An
// undeclared enum number fails the parse only where the field is required: reason 9 is kept, while
// result 7 in an append answer is refused and 6 is accepted.
TEST(RoomNatWireTest, ReceivedBytesParseStrictlyAndWriteBack) {
  struct Case {
    const char* name;
    // Serves to pick the message type; the shared default instance itself is not parsed into.
    const pb::Message& type;
    const char* in;
    bool parses;
    const char* out;  // serialised again after a successful parse
  } const kCases[] = {
      {"packed ids read like unpacked", DestroyRoomResponse::default_instance(),
       "08 00 1A 02 05 06", true, "08 00 18 05 18 06"},
      {"unpacked ids", DestroyRoomResponse::default_instance(),
       "08 00 18 05 18 06", true, "08 00 18 05 18 06"},
      {"undeclared reason 9 is kept", LeaveRoomRequest::default_instance(),
       "20 01 28 02 38 09", true, "20 01 28 02 38 09"},
      {"create answer without result", CreateRoomResponse::default_instance(),
       "18 07", false, ""},
      {"create answer with an unknown field 15",
       CreateRoomResponse::default_instance(), "78 01 08 00 18 07", true,
       "08 00 18 07 78 01"},
      {"join answer with only its result", JoinRoomResponse::default_instance(),
       "08 00", true, "08 00"},
      {"set-room-data request without its room",
       SetRoomDataRequest::default_instance(), "10 01", false, ""},
      {"notice body cut inside its second part", MsgBody::default_instance(),
       "22 02 10 01 2A 05 12 03 61", false, ""},
      {"client config without its second server",
       ClientConfigResponse::default_instance(),
       "08 00 12 06 0A 01 61 10 B9 60", false, ""},
      {"client config with both servers",
       ClientConfigResponse::default_instance(),
       "08 00 12 06 0A 01 61 10 B9 60 1A 05 0A 01 62 10 01", true,
       "08 00 12 06 0A 01 61 10 B9 60 1A 05 0A 01 62 10 01"},
      {"first server without its port",
       ClientConfigResponse::default_instance(),
       "08 00 12 03 0A 01 61 1A 05 0A 01 62 10 01", false, ""},
      {"relay answer with only its result",
       ChannelRelayResponse::default_instance(), "08 00", true, "08 00"},
      {"text relay address offered as a number",
       ChannelRelayResponse::default_instance(), "08 00 12 01 61", true,
       "08 00 12 01 61"},
      {"login answer whose key lacks inst_id",
       NatUserLoginRsp::default_instance(), "08 00 12 04 08 05 10 07", false,
       ""},
      {"append answer with result 6", NatAppendUsersRsp::default_instance(),
       "08 00 12 06 08 05 10 07 18 00 1A 0A 0A 06 08 06 10 07 18 00 10 06",
       true,
       "08 00 12 06 08 05 10 07 18 00 1A 0A 0A 06 08 06 10 07 18 00 10 06"},
      {"append answer with result 7", NatAppendUsersRsp::default_instance(),
       "08 00 12 06 08 05 10 07 18 00 1A 0A 0A 06 08 06 10 07 18 00 10 07",
       false, ""},
  };
  for (const Case& c : kCases) {
    // New() creates an empty message of the same concrete type, owned by the unique_ptr, so each
    // row starts clean.
    std::unique_ptr<pb::Message> message(c.type.New());
    EXPECT_EQ(message->ParseFromString(Unhex(c.in)), c.parses) << c.name;
    if (c.parses) {
      // Known fields come first in field order and unknown ones last, which is why "78 01 08 00 18
      // 07" returns as "08 00 18 07 78 01".
      EXPECT_EQ(Hex(message->SerializePartialAsString()), c.out) << c.name;
    }
  }
}

TEST(RoomNatWireTest, UndeclaredEnumNumbersLeaveTheFieldUnset) {
  LeaveRoomRequest leave;
  ASSERT_TRUE(leave.ParseFromString(Unhex("20 01 28 02 38 09")));
  // The number 9 sits in the unknown fields. The getter alone cannot tell this case from a reason
  // of Active, so code that cares has to ask has_reason().
  EXPECT_FALSE(leave.has_reason());
  EXPECT_EQ(leave.reason(), LeaveRoomReasonActive);

  RoomOwnerUpdate update;
  ASSERT_TRUE(update.ParseFromString(Unhex("28 07")));
  EXPECT_EQ(update.reason(), SetRoomOwnerReasonActive);

  ChannelRelayResponse relay;
  // Tag 0x12 is field 2 with a length, but relay_ip is a number and expects tag 0x10. The
  // mismatched record is treated as unknown, so the parse succeeds and the address reads as 0.
  ASSERT_TRUE(relay.ParseFromString(Unhex("08 00 12 01 61")));
  EXPECT_FALSE(relay.has_relay_ip());
  EXPECT_EQ(relay.relay_ip(), 0u);
}

TEST(RoomNatWireTest, AbsentPartsReadAsDefaultInstances) {
  const MsgBody& body = MsgBody::default_instance();
  EXPECT_FALSE(body.has_room_kick());
  // Equal addresses show that the getter returns the shared default instance, not null and not a
  // new object. Chained reads through absent parts therefore work without checks.
  EXPECT_EQ(&body.room_kick(), &RoomKick::default_instance());
  EXPECT_EQ(&CreateRoomRequest::default_instance().stamp(),
            &SessionStamp::default_instance());
  EXPECT_EQ(&NatInviteUserNotify::default_instance().relay_chl(),
            &NetRelayChlInfo::default_instance());
  LeaveRoomResponse left;
  ASSERT_TRUE(left.ParseFromString(Unhex("08 00")));
  // Absent and false read the same through the getter; has_is_room_destroied() is what separates
  // them.
  EXPECT_FALSE(left.has_is_room_destroied());
  EXPECT_FALSE(left.is_room_destroied());
}

}  // namespace
}  // namespace velk
