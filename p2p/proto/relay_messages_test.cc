// The relay schemas as peers read them: the descriptors a peer built from the
// same files, the required fields, unknown fields and enumeration bounds.
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <string>

#include "ping_svr_message.pb.h"
#include "relay_client_comm.pb.h"
#include "relay_cluster_message.pb.h"
#include "relay_service_comm.pb.h"
#include "relay_service_comm_cs.pb.h"
#include "relay_svr_message.pb.h"

namespace velk {
namespace {

using google::protobuf::FileDescriptorProto;

// The descriptor as the peers' copy has it: their files live under
// codes/proto/, and so do ours.
size_t DescriptorSize(const google::protobuf::FileDescriptor* file) {
  // The serialised descriptor holds the file's name and package besides its messages, so the path
  // under which the schema was compiled counts towards the size, as does the length of a field
  // name.
  FileDescriptorProto proto;
  file->CopyTo(&proto);
  return proto.ByteSizeLong();
}

// Compares byte counts, not contents. Adding a field or moving a schema file to a longer path
// changes the number, which may then only be updated together with the peers' copy.
TEST(RelayMessagesTest, DescriptorsMatchThePeersFiles) {
  EXPECT_EQ(DescriptorSize(RelayUserKey::descriptor()->file()), 460u);
  EXPECT_EQ(DescriptorSize(RelayClientMessage::descriptor()->file()), 1764u);
}

// Parsing a proto2 message returns false when a required field is unset, even if the bytes
// themselves are well formed; the cases below rely on that.
template <typename M>
bool ParsesFrom(const std::string& bytes) {
  M message;
  return message.ParseFromString(bytes);
}

// SerializePartialAsString skips the check for required fields, so the incomplete bytes can be
// produced at all; SerializeAsString is kept for complete messages.
TEST(RelayMessagesTest, MissingRequiredFieldsFailToParse) {
  RelayClientAddr addr;
  addr.set_client_ip(0x0A000001);
  EXPECT_FALSE(ParsesFrom<RelayClientAddr>(addr.SerializePartialAsString()));
  addr.set_client_isp(4);
  EXPECT_TRUE(ParsesFrom<RelayClientAddr>(addr.SerializeAsString()));

  RelayClientMessage message;
  message.set_token(7);
  EXPECT_FALSE(
      ParsesFrom<RelayClientMessage>(message.SerializePartialAsString()));

  struct Case {
    const char* name;
    bool master_id;
    bool token;
    bool parses;
  } kCases[] = {
      {"both", true, true, true},
      {"no master id", false, true, false},
      {"no token", true, false, false},
  };
  // The token is required and the master id is optional, so only the row without a token fails.
  for (const Case& c : kCases) {
    RelayPeerInfo peer;
    if (c.master_id) peer.set_master_id(99);
    if (c.token) peer.set_token(12);
    EXPECT_EQ(ParsesFrom<RelayPeerInfo>(peer.SerializePartialAsString()),
              c.parses)
        << c.name;
  }
}

// An absent optional number reads as its default, so only has_lost tells "not sent" from a real
// loss of 0.
TEST(RelayMessagesTest, QosItemWithOnlySeqReadsZeroLoss) {
  RelayQosItem item;
  item.set_seq(5);
  RelayQosItem back;
  ASSERT_TRUE(back.ParseFromString(item.SerializeAsString()));
  EXPECT_FALSE(back.has_lost());
  EXPECT_EQ(back.lost(), 0u);
}

TEST(RelayMessagesTest, PortListKeepsAnUnknownFieldOne) {
  // Field 1 (varint 9), then port_begin 2 = 1000, port_end 3 = 2000.
  const std::string bytes("\x08\x09\x10\xE8\x07\x18\xD0\x0F", 8);
  // Low seven bits come first: E8 07 is 104 + 7 * 128 = 1000 and D0 0F is 80 + 15 * 128 = 2000.
  // The tags 10 and 18 are 2 << 3 and 3 << 3.
  RelayPortList list;
  ASSERT_TRUE(list.ParseFromString(bytes));
  EXPECT_EQ(list.port_begin(), 1000u);
  EXPECT_EQ(list.port_end(), 2000u);
  EXPECT_FALSE(list.GetReflection()->GetUnknownFields(list).empty());
  // Unknown fields are written after the known ones, so the two bytes of field 1 move from the
  // front to the end.
  EXPECT_EQ(list.SerializeAsString(), bytes.substr(2) + bytes.substr(0, 2));
}

// The smallest answer these tests need to parse; they change one thing in it at a time, so a
// failure points at that change.
RelayClusterResponse GoodAnswer() {
  RelayClusterResponse answer;
  answer.set_result(RELAY_ERR_CS_SUCC);
  answer.mutable_client_addr()->set_client_ip(0x01020304);
  answer.mutable_client_addr()->set_client_isp(256);
  return answer;
}

// Replaces the varint of field `field` (encoded last) with `value`.
std::string WithTrailingVarint(std::string bytes, int field, uint32_t value) {
  // The tag is the field number shifted by three with wire type 0. One byte each is enough only
  // for fields up to 15 and values up to 127; field 8 with value 3 gives 40 03. WithVarint takes
  // larger values.
  bytes.push_back(static_cast<char>(field << 3));
  bytes.push_back(static_cast<char>(value));
  return bytes;
}

TEST(RelayMessagesTest, ClusterAnswerEnumerationsOutsideTheirRange) {
  RelayClusterResponse base = GoodAnswer();
  // With the good result still in the bytes, the parse would succeed on that earlier value and the
  // bad one would go unnoticed.
  base.clear_result();
  // result 12 is no value: the required field stays unset.
  std::string bytes =
      WithTrailingVarint(base.SerializePartialAsString(), 1, 12);
  EXPECT_FALSE(ParsesFrom<RelayClusterResponse>(bytes));

  // area_type 3 is no value either: the answer parses without it.
  bytes = WithTrailingVarint(GoodAnswer().SerializeAsString(), 8, 3);
  RelayClusterResponse answer;
  ASSERT_TRUE(answer.ParseFromString(bytes));
  EXPECT_FALSE(answer.has_area_type());
  // Proto2 keeps an unrecognised enumeration number among the unknown fields instead of setting
  // the field.
  EXPECT_FALSE(answer.GetReflection()->GetUnknownFields(answer).empty());

  // ParseFromString clears the message first, so nothing of the previous parse is left in the
  // reused answer.
  bytes = WithTrailingVarint(GoodAnswer().SerializeAsString(), 8, 2);
  ASSERT_TRUE(answer.ParseFromString(bytes));
  EXPECT_EQ(answer.area_type(), RELAY_CLUSTER_CLIENT_FROM_EXTERNAL);
}

TEST(RelayMessagesTest, ClusterNodesNeedEveryRequiredProcessField) {
  RelayClusterResponse answer = GoodAnswer();
  RelayNodeItemCS* node = answer.add_relay_node_list();
  node->mutable_node_trait()->set_node_id(3);
  node->mutable_node_trait()->set_node_flag(0);
  RelayProcItemCS* proc = node->add_relay_procs();
  proc->set_relay_ip(0x0A000001);
  proc->set_relay_port(9000);
  proc->set_relay_isp(1);
  // The process entry still lacks ping_port and load. A required field missing two levels down
  // fails the whole answer, not just its node.
  EXPECT_FALSE(
      ParsesFrom<RelayClusterResponse>(answer.SerializePartialAsString()));
  proc->set_ping_port(9001);
  proc->set_load(77);
  EXPECT_TRUE(ParsesFrom<RelayClusterResponse>(answer.SerializeAsString()));
}

TEST(RelayMessagesTest, ClusterRequestFormsLeaveOutUnsentFields) {
  RelayClusterRequest first;
  first.set_request_relay_nodes(true);
  first.set_request_config(true);
  first.mutable_user_key()->set_user_id(1);
  first.mutable_user_key()->set_game_id(2);
  EXPECT_FALSE(first.has_client_isp());
  EXPECT_FALSE(first.has_flag());
  RelayClusterRequest back;
  ASSERT_TRUE(back.ParseFromString(first.SerializeAsString()));
  EXPECT_FALSE(back.has_client_province());
  EXPECT_FALSE(back.has_client_ip());

  PingPkg ping;
  // Setting a proto2 field to 0 still marks it as present, so these zeros are written to the wire.
  ping.set_seq(0);
  ping.set_bit_flag(PingPkg::PING_FLAG_BIT_GET_CLIENT_INFO);
  ping.set_time_ms(0);
  PingPkg reply;
  ASSERT_TRUE(reply.ParseFromString(ping.SerializeAsString()));
  EXPECT_FALSE(reply.has_client_isp());
}

// `bytes` followed by field `field` as a varint of any size.
std::string WithVarint(std::string bytes, int field, uint32_t value) {
  bytes.push_back(static_cast<char>(field << 3));
  // Runs at least once, so that 0 still yields one byte. The high bit marks that more bytes
  // follow: 200 becomes C8 01, as 200 & 0x7F is 0x48 and 1 is left over.
  do {
    const uint8_t low = value & 0x7F;
    value >>= 7;
    bytes.push_back(static_cast<char>(value != 0 ? (low | 0x80) : low));
  } while (value != 0);
  return bytes;
}

RelayUserKey Key(uint64_t id) {
  RelayUserKey key;
  key.set_user_id(id);
  key.set_game_id(4200);
  return key;
}

TEST(RelayMessagesTest, ServerRepliesNeedTheirEnumerationsInRange) {
  RelayUserLoginRsp login;
  *login.mutable_user() = Key(1);
  login.set_guid("");
  struct Case {
    const char* name;
    uint32_t value;
    bool parses;
  } kCases[] = {
      {"no such result", 12, false},
      {"relay not supported", 200, true},
      {"success", 0, true},
  };
  // The login itself carries no result, so the appended one decides: 12 ends up among the unknown
  // fields and leaves the required field unset, while 200 is a defined value.
  for (const Case& c : kCases) {
    // result is field 1: written last, it still sets the field.
    const std::string bytes =
        WithVarint(login.SerializePartialAsString(), 1, c.value);
    RelayUserLoginRsp back;
    EXPECT_EQ(back.ParseFromString(bytes), c.parses) << c.name;
  }

  RelayUserQuitNotify quit;
  quit.set_token(5);
  *quit.mutable_to_user() = Key(1);
  *quit.add_quit_users() = Key(2);
  // Field 2 is the quit reason. 8 is outside its enumeration, so the required reason counts as
  // missing; 3 is the timeout.
  EXPECT_FALSE(ParsesFrom<RelayUserQuitNotify>(
      WithTrailingVarint(quit.SerializePartialAsString(), 2, 8)));
  RelayUserQuitNotify timeout;
  ASSERT_TRUE(timeout.ParseFromString(
      WithTrailingVarint(quit.SerializePartialAsString(), 2, 3)));
  EXPECT_EQ(timeout.reason(), RELAY_USER_QUIT_TIMEOUT);
}

TEST(RelayMessagesTest, OptionalServerFieldsReadAsZeroWhenAbsent) {
  RelayExceptionNotify notice;
  notice.set_type(RELAY_NOTIFY_USER_ROUTE);
  notice.set_code(static_cast<RelaySvcErrCodeCS>(100));
  notice.set_token(9);
  *notice.mutable_user() = Key(1);
  RelayExceptionNotify back;
  ASSERT_TRUE(back.ParseFromString(notice.SerializeAsString()));
  EXPECT_FALSE(back.has_to_user());
  // Reading an absent submessage gives its default instance, so the chained call needs no presence
  // check first.
  EXPECT_EQ(back.to_user().user_id(), 0u);

  RelayUserHeartbeatRsp answer;
  answer.set_token(1);
  *answer.mutable_user() = Key(1);
  answer.set_seq(3);
  answer.set_time_ms(100);
  RelayUserHeartbeatRsp beat;
  ASSERT_TRUE(beat.ParseFromString(answer.SerializeAsString()));
  EXPECT_FALSE(beat.has_client_addr());
  // The same answer parsed a moment ago, which pins the failure on time_ms alone.
  answer.clear_time_ms();
  EXPECT_FALSE(
      ParsesFrom<RelayUserHeartbeatRsp>(answer.SerializePartialAsString()));
}

}  // namespace
}  // namespace velk
