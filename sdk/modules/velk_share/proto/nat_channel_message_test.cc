// The NAT channel schema: identity, the nested server record and every field.
#include <gtest/gtest.h>

#include "sdk/modules/velk_share/proto/schema_test_util.h"
#include "velk/share/proto/cs/nat_channel_message.pb.h"

namespace velk {
namespace {

namespace pb = google::protobuf;
using schema_test::ExpectFields;

// The schema is entered through one of its messages, and everything else is read from the file
// descriptor behind it.
TEST(NatChannelMessageTest, FileDeclaresSixMessagesAndOneNested) {
  const pb::FileDescriptor* file = ChannelRelayRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "velk/share/proto/cs/nat_channel_message.proto");
  EXPECT_EQ(file->package(), "velk");
  // The count is asserted first because both dependency lookups below index into the list. Their
  // order is the order of the import lines in the .proto.
  ASSERT_EQ(file->dependency_count(), 2);
  EXPECT_EQ(file->dependency(0)->name(),
            "velk/share/proto/velk_common_message.proto");
  EXPECT_EQ(file->dependency(1)->name(),
            "velk/share/proto/velk_server_error_code.proto");
  EXPECT_EQ(file->enum_type_count(), 0);
  // Only top-level messages are listed. The server record is nested in ClientConfigResponse and is
  // checked through that parent.
  schema_test::ExpectMessageOrder(
      file,
      {"RoomRelayRequest", "RoomRelayResponse", "ChannelRelayRequest",
       "ChannelRelayResponse", "ClientConfigRequest", "ClientConfigResponse"});
  const pb::Descriptor* config = ClientConfigResponse::descriptor();
  // Stops the test before nested_type(0) is read from an empty list.
  ASSERT_EQ(config->nested_type_count(), 1);
  EXPECT_EQ(config->nested_type(0)->full_name(),
            "velk.ClientConfigResponse.OnlineServerInfo");
  // Descriptors are compared by address. Each type has a single descriptor in the generated pool,
  // so equality shows that the generated class with the underscore name is this very nested
  // message.
  EXPECT_EQ(config->nested_type(0),
            ClientConfigResponse_OnlineServerInfo::descriptor());
}

// Fields with similar names differ between the room and channel messages, so code cannot be moved
// from one to the other unchanged. The relay_ip is a string in RoomRelayResponse but a uint32 in
// ChannelRelayResponse, and node_id is an optional uint32 in RoomRelayRequest but a required
// uint64 in ChannelRelayRequest.
TEST(NatChannelMessageTest, MessagesHaveTheirFields) {
  // Rows give message, number, label, type and name. The rows for node_id of RoomRelayRequest and
  // uniq_type of RoomRelayResponse add a sixth value, "0", which the others leave out. In
  // ClientConfigResponse both server records are required, and each needs its domain and port, so
  // a configuration reply with only one server, or with a server lacking its port, fails the
  // checked parse.
  ExpectFields({
      {"velk.RoomRelayRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.RoomRelayRequest", 2, "required", "uint64", "velk_id"},
      {"velk.RoomRelayRequest", 3, "optional", "uint64", "game_id"},
      {"velk.RoomRelayRequest", 4, "optional", "uint64", "zone_id"},
      {"velk.RoomRelayRequest", 5, "required", "uint64", "room_id"},
      {"velk.RoomRelayRequest", 6, "required", "uint64", "instance_id"},
      {"velk.RoomRelayRequest", 7, "optional", "uint32", "node_id", "0"},
      {"velk.RoomRelayResponse", 1, "required", "uint32", "result"},
      {"velk.RoomRelayResponse", 2, "optional", "string", "relay_ip"},
      {"velk.RoomRelayResponse", 3, "optional", "uint32", "relay_port"},
      {"velk.RoomRelayResponse", 4, "optional", "uint32", "relay_isp"},
      {"velk.RoomRelayResponse", 5, "optional", "uint32", "uniq_type", "0"},
      {"velk.RoomRelayResponse", 6, "optional", "bytes", "uniq"},
      {"velk.RoomRelayResponse", 7, "optional", "uint32", "client_ip"},
      {"velk.RoomRelayResponse", 8, "optional", "uint32", "client_isp"},
      {"velk.ChannelRelayRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.ChannelRelayRequest", 2, "required", "uint64", "channel_id"},
      {"velk.ChannelRelayRequest", 3, "required", "string", "user_data"},
      {"velk.ChannelRelayRequest", 4, "required", "uint64", "velk_id"},
      {"velk.ChannelRelayRequest", 5, "required", "uint64", "node_id"},
      {"velk.ChannelRelayRequest", 6, "optional", "uint64", "game_id"},
      {"velk.ChannelRelayRequest", 7, "optional", "uint64", "zone_id"},
      {"velk.ChannelRelayResponse", 1, "required", "uint32", "result"},
      {"velk.ChannelRelayResponse", 2, "optional", "uint32", "relay_ip"},
      {"velk.ChannelRelayResponse", 3, "optional", "uint32", "relay_port"},
      {"velk.ChannelRelayResponse", 4, "optional", "uint32", "relay_isp"},
      {"velk.ChannelRelayResponse", 5, "optional", "uint64", "channel_id"},
      {"velk.ChannelRelayResponse", 6, "optional", "string", "user_data"},
      {"velk.ChannelRelayResponse", 7, "optional", "bytes", "guid"},
      {"velk.ChannelRelayResponse", 8, "optional", "uint32", "client_ip"},
      {"velk.ChannelRelayResponse", 9, "optional", "uint32", "client_isp"},
      {"velk.ClientConfigRequest", 1, "optional", "velk.SessionStamp", "stamp"},
      {"velk.ClientConfigRequest", 2, "required", "uint64", "velk_id"},
      {"velk.ClientConfigRequest", 3, "optional", "uint64", "game_id"},
      {"velk.ClientConfigResponse", 1, "required", "uint32", "result"},
      {"velk.ClientConfigResponse", 2, "required",
       "velk.ClientConfigResponse.OnlineServerInfo", "first_online_svr"},
      {"velk.ClientConfigResponse", 3, "required",
       "velk.ClientConfigResponse.OnlineServerInfo", "second_online_svr"},
      {"velk.ClientConfigResponse", 4, "repeated", "string", "other_configs"},
      {"velk.ClientConfigResponse.OnlineServerInfo", 1, "required", "string",
       "online_server_domain"},
      {"velk.ClientConfigResponse.OnlineServerInfo", 2, "required", "uint32",
       "online_server_port"},
  });
}

}  // namespace
}  // namespace velk
